// Finding a member of the appended archive by name. There is no directory:
// every lookup opens the archive afresh and walks the headers from the first.
#include "attached/archive.h"

#include "attached/member_stream.h"

uint16_t archive_status = 0;

namespace {

constexpr uint16_t kPageBytes = 512;
constexpr uint8_t kMoveFromStart = 0;
constexpr uint16_t kMzBytes = 6;

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(le16(at)) | (static_cast<uint32_t>(le16(at + 2)) << 16);
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// The image ends after its last page, which may be partly used.
uint32_t load_image_end(const uint8_t* mz) {
    uint16_t last_page_bytes = le16(mz + 2);
    uint16_t pages = le16(mz + 4);
    if (last_page_bytes == 0) return static_cast<uint32_t>(pages) * kPageBytes;
    return (static_cast<uint32_t>(pages) - 1) * kPageBytes + last_page_bytes;
}

bool is_executable_path(const char* path) {
    const char* last_dot = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '.') last_dot = p;
    }
    return last_dot != nullptr && archive_name_equal(last_dot, ".exe");
}

}  // namespace

bool archive_name_equal(const char* a, const char* b) {
    for (uint16_t i = 0;; ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
        if (a[i] == '\0') return true;
    }
}

uint16_t archive_find_member(const char* name, const char* path, SegmentHandle stream, uint8_t* header) {
    SegmentHandle file = member_stream_fields(stream).file;
    uint32_t data_offset = 0;
    member_stream_set_data_offset(stream, data_offset);

    if (is_executable_path(path)) {
        uint8_t mz[kMzBytes];
        if (buffered_read(file, mz, kMzBytes) < static_cast<int16_t>(kMzBytes)) return kArchiveShortImage;
        if (mz[0] != 'M') return kArchiveNoM;
        if (mz[1] != 'Z') return kArchiveNoZ;
        data_offset = load_image_end(mz);
        member_stream_set_data_offset(stream, data_offset);
        // Without the move the walk would read the image as headers.
        if (buffered_seek(file, data_offset, kMoveFromStart) < 0) return kArchiveNoSuchMember;
    }

    for (;;) {
        if (buffered_read(file, header, kMemberHeaderBytes) < static_cast<int16_t>(kMemberHeaderBytes)) {
            return kArchiveNoSuchMember;
        }
        data_offset += kMemberHeaderBytes;
        member_stream_set_data_offset(stream, data_offset);
        if ((header[kHeaderMethod] ^ header[kHeaderMethodCheck]) != 0xFF) return kArchiveDamaged;

        // The name field is 13 bytes; one without a NUL ends at the field's end,
        // never in the size fields behind it.
        char stored_name[kHeaderNameBytes + 1];
        bool complemented = (header[kHeaderFlags] & kMemberFlagNameComplemented) != 0;
        bool ended = false;
        for (uint16_t i = 0; i < kHeaderNameBytes; ++i) {
            uint8_t& byte = header[kHeaderName + i];
            if (byte == 0) ended = true;
            if (complemented && !ended) byte = static_cast<uint8_t>(~byte);
            stored_name[i] = ended ? '\0' : static_cast<char>(byte);
        }
        stored_name[kHeaderNameBytes] = '\0';
        if (archive_name_equal(stored_name, name)) return 0;

        uint32_t stored_size = le32(header + kHeaderStoredSize);
        data_offset += stored_size;
        // A refused move leaves the file pointer inside this member's data.
        if (buffered_skip(file, stored_size) < 0) return kArchiveNoSuchMember;
    }
}

SegmentHandle archive_member_open(const char* name, const char* path) {
    owner_tag = kOwnerMemberStream;
    SegmentHandle stream = seg_alloc(kMemberStreamBytes);
    if (stream == 0) {
        archive_status = kArchiveNoMemory;
        return 0;
    }
    SegmentHandle file = buffered_open(path);
    if (file == 0) {
        seg_free(stream);
        return 0;
    }
    member_stream_set_file(stream, file);

    uint8_t header[kMemberHeaderBytes];
    uint16_t found = archive_find_member(name, path, stream, header);
    if (found == 0 && member_stream_setup(stream, header) < 0) found = kArchiveBadMethod;
    if (found != 0) {
        archive_status = found;
        buffered_close(file);
        seg_free(stream);
        return 0;
    }
    return stream;
}

void archive_reset() { archive_status = 0; }
