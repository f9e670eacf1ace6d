// What the archive, member-stream, interception and packer suites share: a
// machine with a drive C: for archives made by the test, the built image on
// drive A:, a log of the INT 21h calls that reach MS-DOS, and member reads.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "attached/archive.h"
#include "attached/attached.h"
#include "attached/member_stream.h"
#include "memory/segment.h"
#include "platform/transfer_area.h"
#include "support/machine_fixture.h"

// One INT 21h call as it reached the handler behind the hook.
struct SeenCall {
    uint8_t ah, al;
    uint16_t bx, cx, dx, flags;
    bool interrupts_on;
    uint8_t hook_depth;  // of the interception, at the time of the call
    std::string name;    // DS:DX of an open
};

inline std::vector<SeenCall> seen_calls;
inline FarAddress call_log_next{};

inline void call_log_handler(Registers& r) {
    SeenCall c{r.ah(), r.al(), r.bx, r.cx, r.dx, r.flags, pc98::machine().interrupt_flag(),
               interception_state().hook_depth, ""};
    if (c.ah == 0x3D) {
        for (uint16_t i = 0; i < 128; ++i) {
            char ch = static_cast<char>(far_read8(far_address(r.ds, static_cast<uint16_t>(r.dx + i))));
            if (ch == '\0') break;
            c.name.push_back(ch);
        }
    }
    seen_calls.push_back(c);
    interrupt_chain(call_log_next, r);
}

class AttachedTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        folder_ = make_drive_c();
        seen_calls.clear();
    }

    // A file on drive C:, named as MS-DOS sees it there.
    void put_file(const std::string& dos_name, const pack::Bytes& bytes) {
        std::ofstream out(std::filesystem::path(folder_) / dos_name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The image the build wrote, as drive A:.
    std::string shipped_image() {
        dos().map_drive('A', VELMOX_BINARY_DIR);
        return "A:\\VELMOX.EXE";
    }

    static pack::Bytes host_bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        return pack::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static pack::Bytes shipped_font() { return host_bytes(VELMOX_BINARY_DIR "/velmox.bft"); }
    static pack::Bytes shipped_effects() { return host_bytes(VELMOX_SOURCE_DIR "/data/velmox.efs"); }

    // Up to `limit` bytes of a member, in reads of at most `chunk` bytes into the transfer area.
    static pack::Bytes read_member(SegmentHandle stream, size_t limit = SIZE_MAX, uint16_t chunk = 1024) {
        pack::Bytes out;
        std::vector<uint8_t> part(chunk);
        while (out.size() < limit) {
            uint16_t want = static_cast<uint16_t>(std::min<size_t>(chunk, limit - out.size()));
            uint16_t got = member_read(stream, transfer_area(), want);
            far_copy_in(part.data(), transfer_area(), got);
            out.insert(out.end(), part.begin(), part.begin() + got);
            if (got < want) break;
        }
        return out;
    }

    // Logs every INT 21h call that gets past whatever is on the vector now.
    void install_call_log() {
        Registers r{};
        r.ax = 0x3521;
        interrupt_call(0x21, r);
        call_log_next = far_address(r.es, r.bx);
        FarAddress mine = handler_address(&call_log_handler);
        r = Registers{};
        r.ax = 0x2521;
        r.ds = mine.segment;
        r.dx = mine.offset;
        interrupt_call(0x21, r);
        seen_calls.clear();
    }
    static size_t calls_of(uint8_t ah) {
        size_t n = 0;
        for (const SeenCall& c : seen_calls) n += c.ah == ah ? 1 : 0;
        return n;
    }

    // No archive file left open and no allocator block left taken.
    ::testing::AssertionResult nothing_held() {
        SegmentState s = segment_state();
        if (dos().open_file_count() != 0) {
            return ::testing::AssertionFailure() << dos().open_file_count() << " file(s) still open";
        }
        if (s.heap_bottom != s.arena_end) {
            return ::testing::AssertionFailure() << "blocks still taken from " << s.heap_bottom << " to " << s.arena_end;
        }
        return ::testing::AssertionSuccess();
    }

    std::string folder_;
};
