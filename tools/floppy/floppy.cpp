// velmox-floppy: writes a raw image of a PC-98 2HD floppy (the 1.25 MB form a
// floppy emulator's USB stick and PC-98 emulators take) holding the given
// files in its root folder, laid out as MS-DOS formats such a disk: a data
// disk, with no system files.
//
//   velmox-floppy IMAGE FILE...
//
// Each file keeps its own name, in capitals, and its time; with
// SOURCE_DATE_EPOCH set, no time is later than that one and times are UTC, so
// that two builds of the same sources give the same image. A name that MS-DOS
// cannot hold (8.3, no blank, no control or reserved character), the same name
// twice, or files that do not fit on the disk end the tool with status 1 and
// no image.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The disk: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes.
constexpr uint32_t kSectorBytes = 1024;
constexpr uint32_t kSectorsPerTrack = 8;
constexpr uint32_t kHeads = 2;
constexpr uint32_t kCylinders = 77;
constexpr uint32_t kSectors = kCylinders * kHeads * kSectorsPerTrack;  // 1232
// The file system MS-DOS puts on it: FAT12, one sector a cluster.
constexpr uint32_t kReservedSectors = 1;  // the boot sector
constexpr uint32_t kFats = 2;
constexpr uint32_t kFatSectors = 2;
constexpr uint32_t kRootEntries = 192;
constexpr uint32_t kEntryBytes = 32;
constexpr uint8_t kMedia = 0xFE;
constexpr uint32_t kRootSectors = kRootEntries * kEntryBytes / kSectorBytes;           // 6
constexpr uint32_t kFirstDataSector = kReservedSectors + kFats * kFatSectors + kRootSectors;  // 11
constexpr uint32_t kClusters = kSectors - kFirstDataSector;                          // 1221, numbered from 2
constexpr uint16_t kEndOfChain = 0xFFF;
constexpr uint8_t kArchiveAttribute = 0x20;
static_assert((kClusters + 2) * 3 / 2 <= kFatSectors * kSectorBytes, "the FAT holds every cluster");

struct DiskFile {
    std::string name;  // 11 bytes: 8 of name, 3 of extension, blank-padded
    Bytes bytes;
    uint16_t dos_time;
    uint16_t dos_date;
};

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Characters MS-DOS allows in a name besides capitals and digits; bytes from
// 80h up are the halves of Shift-JIS characters.
bool dos_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string dos_name(const std::string& file_name) {
    std::string upper;
    for (unsigned char c : file_name) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    size_t dot = upper.find('.');
    std::string base = upper.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : upper.substr(dot + 1);
    bool fits = !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
                (dot == std::string::npos || !extension.empty());
    for (unsigned char c : base + extension) fits = fits && dos_name_char(c);
    // E5h first marks a deleted entry.
    if (!fits || static_cast<unsigned char>(base[0]) == 0xE5) {
        throw std::runtime_error("\"" + file_name + "\" is not a name MS-DOS can hold (8.3)");
    }
    base.resize(8, ' ');
    extension.resize(3, ' ');
    return base + extension;
}

// The moment a reproducible build gives in place of the files' own times.
std::optional<std::time_t> source_date_epoch() {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long seconds = std::strtoull(value, &end, 10);
    if (*end || errno || value[0] == '-') throw std::runtime_error(std::string("SOURCE_DATE_EPOCH is not a time: ") + value);
    return static_cast<std::time_t>(seconds);
}

// MS-DOS keeps local time in two words; it cannot say a year before 1980.
void dos_stamp(std::time_t t, uint16_t& dos_time, uint16_t& dos_date) {
    std::tm local{};
    std::optional<std::time_t> epoch = source_date_epoch();
    if (epoch) {
        gmtime_r(t > *epoch ? &*epoch : &t, &local);
    } else {
        localtime_r(&t, &local);
    }
    if (local.tm_year < 80) {
        local = std::tm{};
        local.tm_mday = 1;
        local.tm_year = 80;
    }
    if (local.tm_year > 80 + 127) local.tm_year = 80 + 127;
    dos_time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | std::min(local.tm_sec, 59) / 2);
    dos_date = static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// The boot sector: the parameter block MS-DOS reads the disk's layout from,
// behind the jump that tells it the block is there. A data disk carries no
// loader; the jump lands on a halt, so a machine started with the disk in
// stops rather than running whatever bytes follow.
void write_boot_sector(Bytes& image, uint32_t serial) {
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(&image[0], jump, sizeof jump);
    std::memcpy(&image[3], "MSDOS5.0", 8);  // the maker name most readers expect
    put16(image, 0x0B, kSectorBytes);
    image[0x0D] = 1;  // sectors a cluster
    put16(image, 0x0E, kReservedSectors);
    image[0x10] = kFats;
    put16(image, 0x11, kRootEntries);
    put16(image, 0x13, kSectors);
    image[0x15] = kMedia;
    put16(image, 0x16, kFatSectors);
    put16(image, 0x18, kSectorsPerTrack);
    put16(image, 0x1A, kHeads);
    put32(image, 0x1C, 0);  // hidden sectors
    put32(image, 0x20, 0);  // the sector count fits the word at 13h
    image[0x24] = 0x00;     // drive number
    image[0x26] = 0x29;     // the serial, label and type below are present
    put32(image, 0x27, serial);
    std::memcpy(&image[0x2B], "NO NAME    ", 11);
    std::memcpy(&image[0x36], "FAT12   ", 8);
    const uint8_t halt[] = {0xFA, 0xF4, 0xEB, 0xFD};  // cli; hlt; jmp to the hlt
    std::memcpy(&image[0x3E], halt, sizeof halt);
    image[0x1FE] = 0x55;
    image[0x1FF] = 0xAA;
}

void set_fat_entry(Bytes& fat, uint32_t cluster, uint16_t value) {
    size_t at = cluster * 3 / 2;
    if (cluster % 2 == 0) {
        fat[at] = static_cast<uint8_t>(value);
        fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8 & 0x0F));
    } else {
        fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | (value & 0x0F) << 4);
        fat[at + 1] = static_cast<uint8_t>(value >> 4);
    }
}

Bytes floppy_image(const std::vector<DiskFile>& files) {
    if (files.size() > kRootEntries) throw std::runtime_error("more files than the root folder holds");
    uint32_t needed = 0;
    for (const DiskFile& f : files) needed += static_cast<uint32_t>((f.bytes.size() + kSectorBytes - 1) / kSectorBytes);
    if (needed > kClusters) {
        throw std::runtime_error("the files need " + std::to_string(needed) + " clusters of 1,024 bytes; the disk has " +
                                 std::to_string(kClusters));
    }

    Bytes image(kSectors * kSectorBytes, 0);
    write_boot_sector(image, files.empty() ? 0 : static_cast<uint32_t>(files[0].dos_date) << 16 | files[0].dos_time);

    Bytes fat(kFatSectors * kSectorBytes, 0);
    fat[0] = kMedia;  // entries 0 and 1: the media byte, then all ones
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    uint32_t next_cluster = 2;
    size_t root = (kReservedSectors + kFats * kFatSectors) * kSectorBytes;
    for (size_t i = 0; i < files.size(); ++i) {
        const DiskFile& f = files[i];
        uint32_t clusters = static_cast<uint32_t>((f.bytes.size() + kSectorBytes - 1) / kSectorBytes);
        uint32_t first = clusters == 0 ? 0 : next_cluster;  // an empty file owns no cluster
        for (uint32_t c = 0; c < clusters; ++c) {
            uint32_t cluster = next_cluster++;
            set_fat_entry(fat, cluster, c + 1 == clusters ? kEndOfChain : static_cast<uint16_t>(cluster + 1));
            size_t from = static_cast<size_t>(c) * kSectorBytes;
            size_t count = std::min<size_t>(kSectorBytes, f.bytes.size() - from);
            std::memcpy(&image[(kFirstDataSector + cluster - 2) * kSectorBytes], &f.bytes[from], count);
        }
        size_t entry = root + i * kEntryBytes;
        std::memcpy(&image[entry], f.name.data(), 11);
        image[entry + 0x0B] = kArchiveAttribute;
        put16(image, entry + 0x16, f.dos_time);
        put16(image, entry + 0x18, f.dos_date);
        put16(image, entry + 0x1A, first);
        put32(image, entry + 0x1C, static_cast<uint32_t>(f.bytes.size()));
    }
    for (uint32_t n = 0; n < kFats; ++n) {
        std::memcpy(&image[(kReservedSectors + n * kFatSectors) * kSectorBytes], fat.data(), fat.size());
    }
    return image;
}

DiskFile read_disk_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    struct stat st {};
    if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("cannot read " + path);
    DiskFile f;
    f.name = dos_name(fs::path(path).filename().string());
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    dos_stamp(st.st_mtime, f.dos_time, f.dos_date);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: velmox-floppy IMAGE FILE...\n", stderr);
        return 2;
    }
    try {
        std::vector<DiskFile> files;
        for (int i = 2; i < argc; ++i) {
            files.push_back(read_disk_file(argv[i]));
            for (size_t j = 0; j + 1 < files.size(); ++j) {
                if (files[j].name == files.back().name) throw std::runtime_error(std::string("two files named ") + argv[i]);
            }
        }
        write_whole_file(argv[1], floppy_image(files));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmox-floppy: %s\n", e.what());
        return 1;
    }
    return 0;
}
