// velmox-pack: writes the program image VELMOX.EXE (an MS-DOS program with
// the archive behind it), and lists and extracts the members of an image.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "attached/archive.h"

namespace fs = std::filesystem;

namespace {

// Dispatches a command word to one of three handlers, which share no state and meet only in the
// file format. Building parses every member argument into memory, has the archive encoded by the
// pack functions, and writes the result in one go. Listing and extracting both read the whole
// image, find where the archive begins from the file's name and header, and walk the same member
// list. Building and extracting must use the same key constant. Failures travel as exceptions up
// to main, which turns them into a message and exit status 1.
const char kUsage[] =
    "usage: velmox-pack build [--archive-only | --program PROGRAM] OUTPUT MEMBER...\n"
    "         MEMBER is METHOD[+scrambled][+complemented]:NAME=FILE, METHOD stored or rle\n"
    "       velmox-pack list IMAGE\n"
    "       velmox-pack extract IMAGE [-d FOLDER] [NAME...]\n";

pack::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw pack::PackError("cannot read " + path);
    // The stream buffer iterators copy raw bytes; formatted extraction would skip whitespace
    // bytes. An empty file gives an empty vector, not an error.
    return pack::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const pack::Bytes& bytes) {
    // Written beside and renamed, so a failed run leaves no half image behind.
    fs::path partial = path;
    // The suffix is appended to the full name, so the partial file sits in the target's own folder
    // and the rename stays within one file system.
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the last buffered bytes, so the stream state must be tested after it: a
        // full disk may show up only here. It also releases the file before it is removed or
        // renamed.
        out.close();
        if (!out) {
            // The error_code overload keeps a failed removal from throwing and hiding the write
            // error reported next.
            std::error_code ec;
            fs::remove(partial, ec);
            throw pack::PackError("cannot write " + path.string());
        }
    }
    fs::rename(partial, path);
}

// Splits at the first colon and the first equals sign after it, so later ones belong to the file
// path. In "rle+scrambled:A.TXT=src/a.txt" the colon is at 13 and the equals sign at 19: the name
// is the 5 characters from 14, "A.TXT", and the contents are read from "src/a.txt" at once.
pack::Member parse_member(const std::string& argument) {
    size_t colon = argument.find(':');
    size_t equals = argument.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) {
        throw pack::PackError("member \"" + argument + "\" is not METHOD:NAME=FILE");
    }
    pack::Member m;
    std::string kind = argument.substr(0, colon);
    // Without a plus sign find returns npos, and substr then takes the whole text as the method.
    std::string method = kind.substr(0, kind.find('+'));
    if (method == "stored") {
        m.method = pack::Method::kStored;
    } else if (method == "rle") {
        m.method = pack::Method::kRunLength;
    } else {
        throw pack::PackError("unknown method \"" + method + "\" (stored or rle)");
    }
    // Each round takes the text between two plus signs. For "rle+scrambled+complemented" plus is 3
    // and next is 13, giving "scrambled"; then plus is 13 and next is npos, so the rest,
    // "complemented", is taken and the loop ends. An empty option, as in "rle+", is refused as
    // unknown.
    for (size_t plus = kind.find('+'); plus != std::string::npos;) {
        size_t next = kind.find('+', plus + 1);
        std::string option = kind.substr(plus + 1, next == std::string::npos ? std::string::npos : next - plus - 1);
        if (option == "scrambled") {
            m.scrambled = true;
        } else if (option == "complemented") {
            m.complemented_name = true;
        } else {
            throw pack::PackError("unknown member option \"" + option + "\"");
        }
        plus = next;
    }
    m.name = argument.substr(colon + 1, equals - colon - 1);
    m.contents = read_file(argument.substr(equals + 1));
    return m;
}

bool is_exe_name(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".exe";
}

// The same rule the program follows: an ".exe" is an image, anything else an archive alone.
uint32_t start_of(const std::string& path, const pack::Bytes& file) {
    if (!is_exe_name(path)) return 0;
    // The size test comes first, so the two signature bytes are never read from a shorter file.
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') throw pack::PackError(path + " is no MS-DOS program");
    return image::archive_start(file);
}

int build(int argc, char** argv) {
    int i = 0;
    bool archive_only = false;
    std::string program;
    if (i < argc && std::strcmp(argv[i], "--archive-only") == 0) {
        archive_only = true;
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "--program") == 0) {
        // The increment steps onto the option's value; reaching argc means there is none.
        if (++i == argc) throw pack::PackError("--program needs an MS-DOS program");
        program = argv[i++];
    }
    if (argc - i < 1) throw pack::PackError("build needs an output file");
    std::string output = argv[i++];
    std::vector<pack::Member> members;
    // Every member is parsed and its file read before anything is written, so a bad argument
    // leaves an existing output untouched.
    for (; i < argc; ++i) members.push_back(parse_member(argv[i]));
    pack::Bytes bytes;
    if (archive_only) {
        bytes = pack::build_archive(members, kArchiveKeyDefault);
    } else if (!program.empty()) {
        bytes = pack::build_image(read_file(program), members, kArchiveKeyDefault);
    } else {
        bytes = pack::build_image(members, kArchiveKeyDefault);
    }
    write_file(output, bytes);
    return 0;
}

int list(int argc, char** argv) {
    if (argc != 1) throw pack::PackError("list needs one image");
    pack::Bytes file = read_file(argv[0]);
    uint32_t start = start_of(argv[0], file);
    std::printf("archive at offset %u\n", start);
    std::printf("  # method flags name          stored  unpacked  time     date\n");
    int n = 0;
    for (const image::ListedMember& m : image::list_archive(file, start)) {
        // Unpacks the MS-DOS bit fields. Time 45644 gives 45644 >> 11 = 22 hours, (45644 >> 5) &
        // 63 = 18 minutes and (45644 & 31) * 2 = 24 seconds; date 8334 gives 1980 + 16, month 4,
        // day 14. A method with an unknown number is still listed, as "?".
        std::printf("%3d %-6s %5u %-12s %8u %9u  %02u:%02u:%02u %04u-%02u-%02u\n", ++n,
                    m.method == kMethodStored ? "stored" : m.method == kMethodRunLength ? "rle" : "?", m.flags,
                    m.name.c_str(), m.stored_size, m.unpacked_size, m.time >> 11, (m.time >> 5) & 63,
                    (m.time & 31) * 2, 1980 + (m.date >> 9), (m.date >> 5) & 15, m.date & 31);
    }
    return 0;
}

int extract(int argc, char** argv) {
    if (argc < 1) throw pack::PackError("extract needs an image");
    std::string image = argv[0];
    fs::path folder = ".";
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            wanted.push_back(argv[i]);
        }
    }
    pack::Bytes file = read_file(image);
    std::vector<image::ListedMember> members = image::list_archive(file, start_of(image, file));
    std::vector<bool> found(wanted.size(), false);
    for (const image::ListedMember& m : members) {
        // With no names given, every member is taken.
        bool take = wanted.empty();
        // The loop runs on after a match, so a name given twice is marked found both times.
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (image::names_equal(m.name, wanted[w])) take = found[w] = true;
        }
        if (!take) continue;
        // A member name is a plain 8.3 name; anything that could climb out of the folder is refused.
        if (m.name.find_first_of("/\\:") != std::string::npos || m.name == "." || m.name == "..") {
            throw pack::PackError("member name \"" + m.name + "\" is not a plain file name");
        }
        // Unpacking is evaluated before write_file is entered, so a member that fails to unpack
        // creates no file. Members handled earlier in the loop stay on disk.
        write_file(folder / m.name, image::unpack_member(file, m, kArchiveKeyDefault));
    }
    // Checked only after the loop, so the names that do exist have been extracted by the time a
    // missing one is reported.
    for (size_t w = 0; w < wanted.size(); ++w) {
        if (!found[w]) throw pack::PackError("no member \"" + wanted[w] + "\" in " + image);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::string command = argv[1];
    try {
        // The handlers get the arguments after the command word, so their index 0 is the first
        // real argument. An unknown command matches none of these and falls through to the usage
        // text.
        if (command == "build") return build(argc - 2, argv + 2);
        if (command == "list") return list(argc - 2, argv + 2);
        if (command == "extract") return extract(argc - 2, argv + 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmox-pack: %s\n", e.what());
        return 1;
    }
    std::fputs(kUsage, stderr);
    return 1;
}
