// Draws the timer's digit font from the stroke description and writes it as
// a BFNT file, and optionally a PNG of the ten glyphs for a human to look at.
//
//   velmox_fontgen DESCRIPTION OUT.BFT [OUT.PNG]
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns stroke commands into ten bitmaps and writes them out. parse reads the whole description
// into polylines with resolved coordinates, draw reduces each polyline to convex polygons, and
// fill_convex sets pixels in a Cell of this size. bfnt_bytes and write_png then read the same
// finished cells. bfnt_bytes packs two pixels into a byte, so the width has to stay even.
constexpr int kCellWidth = 80;
constexpr int kCellHeight = 128;
// Codes run from 0 to this count minus one. The error text in parse spells the range out as 0 to
// 9, so a new count needs new wording there.
constexpr int kGlyphCount = 10;
// Has to fit in four bits, since bfnt_bytes shifts it into the upper half of a byte.
constexpr uint8_t kStrokeColour = 15;

struct Point {
    double x = 0;
    double y = 0;
};

struct Polyline {
    std::vector<Point> points;
    bool closed = false;
    bool filled = false;  // a convex outline filled as it is, not a stroke
    // Kept so that main can name the line of a stroke that leaves the cell, which shows up only
    // after parsing has ended.
    int source_line = 0;
};

struct Description {
    double thickness = 0;
    std::array<std::vector<Polyline>, kGlyphCount> glyphs;
    // Set by the glyph command itself, not by its strokes: parse uses it to refuse a second
    // description or a missing digit, while a glyph without strokes is accepted and stays blank.
    std::array<bool, kGlyphCount> present{};
};

using Cell = std::array<std::array<bool, kCellWidth>, kCellHeight>;

// Not derived from std::exception, so a handler has to catch this very type, as main does.
struct ParseError {
    int line;
    std::string message;
};

// The sign tells on which side of the line o -> b's neighbour a the point b lies; zero means the
// three are in line. For o (0,0), a (10,0), b (0,5) it is 10 * 5 - 0 * 0 = 50.
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// All turns the same way (straight stretches allowed).
bool convex(const std::vector<Point>& polygon) {
    bool any_positive = false, any_negative = false;
    for (size_t i = 0; i < polygon.size(); ++i) {
        double s = cross(polygon[i], polygon[(i + 1) % polygon.size()], polygon[(i + 2) % polygon.size()]);
        any_positive |= s > 1e-9;
        any_negative |= s < -1e-9;
    }
    // Without a turn in either direction the points all lie on one line and enclose nothing, so
    // that case is refused too.
    return !(any_positive && any_negative) && (any_positive || any_negative);
}

// NAME, a number, or NAME+n / NAME-n chains.
double evaluate(const std::string& text, const std::map<std::string, double>& names, int line) {
    // Terms are summed from left to right: with left set to 20, "left+10-2" gives 20, then 30,
    // then 28. expect_term alternates between wanting a term and wanting a sign, and text that
    // ends while a term is still wanted, the empty text included, is an error.
    double total = 0;
    size_t i = 0;
    int sign = 1;
    bool expect_term = true;
    while (i < text.size()) {
        char c = text[i];
        if (!expect_term && (c == '+' || c == '-')) {
            sign = c == '+' ? 1 : -1;
            expect_term = true;
            ++i;
            continue;
        }
        if (!expect_term) throw ParseError{line, "expected + or - in '" + text + "'"};
        size_t end = i;
        while (end < text.size() && text[end] != '+' && text[end] != '-') ++end;
        // A leading minus belongs to the number.
        if (end == i && c == '-') {
            // Flips the sign instead of setting it, so "5--2" is 5 + 2 = 7. A plus in this place
            // is not skipped: it leaves an empty term, which fails below as an unknown name.
            sign = -sign;
            ++i;
            continue;
        }
        std::string term = text.substr(i, end - i);
        double value = 0;
        if (std::isdigit(static_cast<unsigned char>(term[0])) || term[0] == '.') {
            size_t used = 0;
            try {
                value = std::stod(term, &used);
            } catch (...) {
                used = 0;
            }
            // stod stops quietly at the first character it cannot use, so "12px" would pass as 12
            // without this check. Exponents with a sign fail as well: "1e+5" is split at the plus,
            // and "1e" is not used up.
            if (used != term.size()) throw ParseError{line, "bad number '" + term + "'"};
        } else {
            auto it = names.find(term);
            if (it == names.end()) throw ParseError{line, "unknown name '" + term + "'"};
            value = it->second;
        }
        total += sign * value;
        sign = 1;
        expect_term = false;
        i = end;
    }
    if (expect_term) throw ParseError{line, "incomplete value '" + text + "'"};
    return total;
}

Point parse_point(const std::string& text, const std::map<std::string, double>& names, int line) {
    size_t comma = text.find(',');
    // Exactly one comma is allowed; blanks around it are not possible, because parse splits the
    // line into words first.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        throw ParseError{line, "a point is x,y, not '" + text + "'"};
    }
    return Point{evaluate(text.substr(0, comma), names, line), evaluate(text.substr(comma + 1), names, line)};
}

Description parse(std::istream& in) {
    Description d;
    std::map<std::string, double> names;
    int current = -1;
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        // With no # in the line, find gives npos and substr keeps the whole line.
        raw = raw.substr(0, raw.find('#'));
        std::istringstream words(raw);
        std::string command;
        if (!(words >> command)) continue;
        if (command == "set") {
            std::string name, value;
            if (!(words >> name >> value)) throw ParseError{line, "set needs a name and a value"};
            if (!std::isalpha(static_cast<unsigned char>(name[0]))) throw ParseError{line, "bad name '" + name + "'"};
            // Names are resolved at once, so a name must be set before it is used, and setting it
            // again changes only the lines that follow.
            names[name] = evaluate(value, names, line);
            // Unlike other names, thickness acts on the whole font: drawing starts after parsing,
            // so the last value set applies to every stroke, earlier glyphs included.
            if (name == "thickness") d.thickness = names[name];
        } else if (command == "glyph") {
            std::string code;
            if (!(words >> code)) throw ParseError{line, "glyph needs a code"};
            double value = evaluate(code, names, line);
            // The code goes through evaluate and may be a sum, hence the check for a whole number
            // before it becomes an index.
            if (value < 0 || value >= kGlyphCount || value != std::floor(value)) {
                throw ParseError{line, "glyph codes are 0 to 9"};
            }
            current = static_cast<int>(value);
            if (d.present[current]) throw ParseError{line, "glyph " + code + " is described twice"};
            d.present[current] = true;
        } else if (command == "line" || command == "loop" || command == "shape") {
            if (current < 0) throw ParseError{line, command + " before the first glyph"};
            Polyline p;
            p.closed = command != "line";
            p.filled = command == "shape";
            p.source_line = line;
            std::string point;
            while (words >> point) p.points.push_back(parse_point(point, names, line));
            if (p.points.size() < (p.closed ? 3u : 2u)) throw ParseError{line, command + " needs more points"};
            if (p.filled && !convex(p.points)) throw ParseError{line, "a shape must be convex"};
            for (size_t i = 0; i < p.points.size(); ++i) {
                const Point& a = p.points[i];
                const Point& b = p.points[(i + 1) % p.points.size()];
                // The pair from the last point back to the first counts only for closed outlines,
                // so a loop must not repeat its starting point, while an open line may end where
                // it began. Equal neighbours would give normal a length of zero to divide by.
                if ((i + 1 < p.points.size() || p.closed) && a.x == b.x && a.y == b.y) {
                    throw ParseError{line, "two points in a row are the same"};
                }
            }
            d.glyphs[current].push_back(p);
        } else {
            throw ParseError{line, "unknown command '" + command + "'"};
        }
        std::string extra;
        // Only these two commands can leave words over; the point commands read to the end of the
        // line.
        if (command == "set" || command == "glyph") {
            if (words >> extra) throw ParseError{line, "unexpected '" + extra + "'"};
        }
    }
    // Checked after the loop, as thickness may be set anywhere; the error carries the number of
    // the last line read.
    if (d.thickness <= 0) throw ParseError{line, "no stroke thickness set"};
    for (int i = 0; i < kGlyphCount; ++i) {
        if (!d.present[i]) throw ParseError{line, "glyph " + std::to_string(i) + " is missing"};
    }
    return d;
}


// Fills every pixel whose centre lies inside the convex polygon (either winding).
// A polygon reaching past the cell is refused: the cell edge would cut the stroke.
bool fill_convex(Cell& cell, const std::vector<Point>& polygon) {
    // Lets a coordinate that rounding has pushed a hair past the edge, such as 80.0000000001,
    // still count as inside.
    constexpr double kSlack = 1e-9;
    for (const Point& p : polygon) {
        if (p.x < -kSlack || p.x > kCellWidth + kSlack || p.y < -kSlack || p.y > kCellHeight + kSlack) return false;
    }
    double x0 = polygon[0].x, x1 = x0, y0 = polygon[0].y, y1 = y0;
    for (const Point& p : polygon) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const int left = std::max(0, static_cast<int>(std::floor(x0)));
    // An outline may touch x = 80, but the last column is 79, so the box is cut back to valid
    // indexes before cell is written.
    const int right = std::min(kCellWidth - 1, static_cast<int>(std::ceil(x1)));
    const int top = std::max(0, static_cast<int>(std::floor(y0)));
    const int bottom = std::min(kCellHeight - 1, static_cast<int>(std::ceil(y1)));
    constexpr double kEdge = 1e-9;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const Point c{x + 0.5, y + 0.5};
            bool any_positive = false, any_negative = false;
            for (size_t i = 0; i < polygon.size(); ++i) {
                double s = cross(polygon[i], polygon[(i + 1) % polygon.size()], c);
                any_positive |= s > kEdge;
                any_negative |= s < -kEdge;
            }
            // A centre is outside once it lies on different sides of two edges. One lying on an
            // edge counts as inside, so polygons that share an edge leave no gap between them.
            if (!(any_positive && any_negative)) cell[y][x] = true;
        }
    }
    return true;
}

// The unit normal to the left of the direction a -> b.
Point normal(Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double length = std::hypot(dx, dy);
    // A direction of (10,0) gives (0,1), towards larger y. The points must differ, which parse has
    // made sure of.
    return Point{-dy / length, dx / length};
}

Point offset(Point p, Point n, double by) { return Point{p.x + n.x * by, p.y + n.y * by}; }

bool draw(Cell& cell, const Polyline& line, double thickness) {
    // Thickness plays no part in a filled shape: its outline is the final edge.
    if (line.filled) return fill_convex(cell, line.points);
    const double half = thickness / 2;
    std::vector<Point> pts = line.points;
    // Repeating the first point lets the loop below draw the closing segment like the others: 4
    // points become 5 entries and 4 segments.
    if (line.closed) pts.push_back(pts.front());
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        Point n = normal(pts[i], pts[i + 1]);
        // Each segment becomes a rectangle reaching half the thickness to either side, with flat
        // ends. At thickness 8, a line from (10,20) to (50,20) covers y 16 to 24, which fills rows
        // 16 to 23 and columns 10 to 49.
        if (!fill_convex(cell, {offset(pts[i], n, half), offset(pts[i + 1], n, half), offset(pts[i + 1], n, -half),
                                offset(pts[i], n, -half)})) {
            return false;
        }
    }
    // Bends: the outside of each is closed by extending both edges until they
    // meet (a mitre), so a 45-degree piece of line gives a clean 45-degree cut;
    // a bend sharper than a right angle is closed by a straight cut instead.
    const size_t bends = line.closed ? pts.size() - 1 : pts.size() - 2;
    for (size_t k = 0; k < bends; ++k) {
        size_t at = line.closed ? k : k + 1;
        // The last entry of a closed line repeats the first, so the index wraps over one entry
        // less. With 5 entries, k = 0 gives (0 + 3) % 4 = 3, the last distinct point.
        Point before = line.closed ? pts[(k + pts.size() - 2) % (pts.size() - 1)] : pts[at - 1];
        Point v = pts[at];
        Point after = pts[at + 1];
        Point n_in = normal(before, v), n_out = normal(v, after);
        // Turns the normal back by a right angle, which gives the unit direction of the outgoing
        // segment.
        Point dir_out{n_out.y, -n_out.x};
        // The outside of a bend to the left is on the right.
        const double side = (dir_out.x * n_in.x + dir_out.y * n_in.y) > 0 ? -1 : 1;
        Point edge_in = offset(v, n_in, side * half);
        Point edge_out = offset(v, n_out, side * half);
        const double cos_bend = n_in.x * n_out.x + n_in.y * n_out.y;
        std::vector<Point> closing{v, edge_in, edge_out};
        // Both normals have length 1, so cos_bend is the cosine of the turn. The small tolerance
        // keeps an exact right angle, whose cosine may round to just below zero, on the mitre
        // side. It also keeps bisector well away from zero length.
        if (cos_bend >= -1e-9) {
            Point bisector{n_in.x + n_out.x, n_in.y + n_out.y};
            double length = std::hypot(bisector.x, bisector.y);
            // Half the thickness divided by the cosine of half the turn. At thickness 8, a
            // 45-degree turn gives 4 / 0.924 = 4.33 and a right angle 4 / 0.707 = 5.66, the
            // farthest a mitre gets.
            double reach = half / std::sqrt((1 + cos_bend) / 2);
            closing = {v, edge_in, offset(v, Point{bisector.x / length, bisector.y / length}, side * reach), edge_out};
        }
        // The mitre's tip lies farther out than the corners of the two rectangles, so a bend can
        // leave the cell although both segments fit.
        if (!fill_convex(cell, closing)) return false;
    }
    return true;
}

// The header comes to 32 bytes and each glyph to 128 rows of 40 bytes, so the result has 32 + 10 *
// 5,120 = 51,232 bytes. Glyphs follow in digit order with nothing between them.
std::vector<uint8_t> bfnt_bytes(const std::array<Cell, kGlyphCount>& cells) {
    std::vector<uint8_t> out;
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (char c : std::string("BFNT\x1A")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0x03);  // 4 bits a pixel, no palette
    out.push_back(0x16);
    out.push_back(0x00);
    put16(kCellWidth);
    put16(kCellHeight);
    put16(0);
    // The last code, 9, not the number of glyphs.
    put16(kGlyphCount - 1);
    // The name field is 8 bytes wide; the closing zero fills the last one.
    const char name[8] = {'C', 'O', 'U', 'N', 'T', 'E', 'R', 0};
    out.insert(out.end(), name, name + 8);
    out.insert(out.end(), 4, 0);
    put16(0);  // no extension block
    put16(0);
    for (const Cell& cell : cells) {
        for (const auto& row : cell) {
            for (int x = 0; x < kCellWidth; x += 2) {
                uint8_t left = row[x] ? kStrokeColour : 0;
                uint8_t right = row[x + 1] ? kStrokeColour : 0;
                // The left pixel takes the upper four bits: left on and right off gives F0h.
                out.push_back(static_cast<uint8_t>((left << 4) | right));
            }
        }
    }
    return out;
}

bool write_png(const std::string& path, const std::array<Cell, kGlyphCount>& cells) {
    constexpr int kScale = 2;
    constexpr int kGap = 4;
    // A gap stands on both sides of every glyph: 10 * 160 + 11 * 4 = 1,644 pixels. The height is
    // 256 + 8 = 264.
    const int width = kGlyphCount * kCellWidth * kScale + (kGlyphCount + 1) * kGap;
    const int height = kCellHeight * kScale + 2 * kGap;
    // The grey set here remains visible only in the gaps, as the loops below paint every pixel of
    // the cells.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0x60);
    for (int g = 0; g < kGlyphCount; ++g) {
        const int ox = kGap + g * (kCellWidth * kScale + kGap);
        for (int y = 0; y < kCellHeight * kScale; ++y) {
            for (int x = 0; x < kCellWidth * kScale; ++x) {
                bool on = cells[g][y / kScale][x / kScale];
                uint8_t* p = &rgb[(static_cast<size_t>(kGap + y) * width + ox + x) * 3];
                p[0] = on ? 0xFF : 0x00;
                p[1] = on ? 0xFF : 0x00;
                p[2] = on ? 0xFF : 0xAA;
            }
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports later errors by jumping back here, so this must come before the calls that
    // write. The same branch then releases the structures and closes the file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at closing, so a full disk can show up here first.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: velmox_fontgen DESCRIPTION OUT.BFT [OUT.PNG]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot read\n";
        return 1;
    }
    Description d;
    try {
        d = parse(in);
    } catch (const ParseError& e) {
        std::cerr << argv[1] << ":" << e.line << ": " << e.message << "\n";
        return 1;
    }

    // The braces clear every pixel. draw only sets pixels and never clears them, so overlapping
    // strokes simply merge.
    std::array<Cell, kGlyphCount> cells{};
    for (int g = 0; g < kGlyphCount; ++g) {
        for (const Polyline& line : d.glyphs[g]) {
            if (!draw(cells[g], line, d.thickness)) {
                std::cerr << argv[1] << ":" << line.source_line << ": stroke leaves the " << kCellWidth << " x "
                          << kCellHeight << " cell\n";
                return 1;
            }
        }
    }

    const std::vector<uint8_t> bytes = bfnt_bytes(cells);
    // Written beside the target and renamed, so a failed run leaves no half file behind.
    const std::string temporary = std::string(argv[2]) + ".part";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Forces the buffered bytes out so that a failed write is noticed before the target is
        // replaced; a file that could not be opened ends up here too.
        if (!out.flush()) {
            std::cerr << temporary << ": cannot write\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << argv[2] << ": cannot write\n";
        std::remove(temporary.c_str());
        return 1;
    }
    // The font is already in place by now, so status 1 from here concerns the picture alone.
    if (argc == 4 && !write_png(argv[3], cells)) {
        std::cerr << argv[3] << ": cannot write\n";
        return 1;
    }
    return 0;
}
