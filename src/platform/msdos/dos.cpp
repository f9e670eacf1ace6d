#include "platform/msdos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/pc98/console_device.h"
#include "platform/pc98/board.h"

namespace fs = std::filesystem;

namespace msdos {

namespace {

constexpr int kFirstFileHandle = 5;  // 0-4: CON in, CON out, CON err, AUX, PRN

// Memory control block, one paragraph before every block:
//   byte 0  'M', or 'Z' for the last block of the chain
//   word 1  owner: 0 free, 8 the system, else the owner's program segment prefix
//   word 3  size of the block in paragraphs, the control block not counted
constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';
constexpr uint16_t kOwnerFree = 0;
constexpr uint16_t kOwnerSystem = 8;

// A view of one control block that caches nothing: the accessors go to RAM, with words stored low
// byte first. Assigning one Mcb to another moves the view and leaves the blocks themselves alone.
struct Mcb {
    Mcb(pc98::Machine& machine, uint16_t seg) : ram(machine.ram()), segment(seg) {}
    uint8_t* ram;
    uint16_t segment;
    uint32_t at() const { return uint32_t{segment} << 4; }
    uint8_t type() const { return ram[at()]; }
    void set_type(uint8_t t) { ram[at()] = t; }
    uint16_t owner() const { return static_cast<uint16_t>(ram[at() + 1] | (ram[at() + 2] << 8)); }
    void set_owner(uint16_t o) {
        ram[at() + 1] = static_cast<uint8_t>(o);
        ram[at() + 2] = static_cast<uint8_t>(o >> 8);
    }
    uint16_t size() const { return static_cast<uint16_t>(ram[at() + 3] | (ram[at() + 4] << 8)); }
    void set_size(uint16_t s) {
        ram[at() + 3] = static_cast<uint8_t>(s);
        ram[at() + 4] = static_cast<uint8_t>(s >> 8);
    }
    // The control block takes a paragraph of its own: one at 1000h with size 20h is followed by
    // one at 1021h.
    uint16_t next() const { return static_cast<uint16_t>(segment + size() + 1); }
    bool valid() const { return type() == kMcbMiddle || type() == kMcbLast; }
};

void write_mcb(pc98::Machine& m, uint16_t segment, uint8_t type, uint16_t owner, uint16_t size) {
    Mcb b{m, segment};
    b.set_type(type);
    b.set_owner(owner);
    b.set_size(size);
}

// Joins free neighbours, so that the chain holds no two free blocks in a row.
void merge_free(pc98::Machine& m) {
    Mcb b{m, kFirstMcb};
    while (b.valid() && b.type() != kMcbLast) {
        Mcb n{m, b.next()};
        // A damaged control block ends the pass quietly; what was joined before it stays joined.
        if (!n.valid()) return;
        if (b.owner() == kOwnerFree && n.owner() == kOwnerFree) {
            // The second control block becomes part of the free space, so sizes 5 and 3 give 9.
            // Taking over its type keeps the 'Z' at the end of the chain, and staying on b lets a
            // run of three or more free blocks collapse into one.
            b.set_size(static_cast<uint16_t>(b.size() + n.size() + 1));
            b.set_type(n.type());
            continue;
        }
        b = n;
    }
}

// Changes ASCII letters alone, whatever the host's locale; resolve compares names with both sides
// passed through here.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

Dos* current_dos = nullptr;

}  // namespace

Dos& dos() {
    if (!current_dos) throw pc98::MachineFault{"MS-DOS is not installed"};
    return *current_dos;
}

Dos* installed_dos() { return current_dos; }

Dos::~Dos() {
    // A newer instance may have taken the place already, and it must stay reachable when an older
    // one goes.
    if (current_dos == this) current_dos = nullptr;
}

Dos::Dos(pc98::Machine& machine) : m_(machine) {
    current_dos = this;
    for (int i = 0; i < kFirstFileHandle; ++i) {
        // Access 2 means reading and writing, so that fn_read does not refuse these handles.
        handles_[i].open = true;
        handles_[i].device = true;
        handles_[i].device_name = i == 3 ? "AUX" : i == 4 ? "PRN" : "CON";
        handles_[i].access = 2;
    }
    install_table();
    // The program's block (shrunk to its needs at entry), then the rest free.
    write_mcb(m_, kFirstMcb, kMcbMiddle, kProgramPsp, kProgramParagraphs);
    // The program's data begins one paragraph after its control block, and the next control block
    // follows that data. The free size leaves out its own control block, hence the last
    // subtraction of 1.
    uint16_t rest = kFirstMcb + 1 + kProgramParagraphs;
    write_mcb(m_, rest, kMcbLast, kOwnerFree, static_cast<uint16_t>(kMemoryTop - rest - 1));
    char cwd[4096];
    // Drive C is the working folder at construction. map_drive stores an absolute path, so a later
    // change of the host's working folder does not move the drive.
    map_drive('C', getcwd(cwd, sizeof cwd) ? cwd : ".");
}

void Dos::install_table() {
    auto bind = [this](void (Dos::*fn)(Registers&)) { return [this, fn](Registers& r) { (this->*fn)(r); }; };
    set_function(0x25, bind(&Dos::fn_set_vector));
    set_function(0x2A, bind(&Dos::fn_get_date));
    set_function(0x2C, bind(&Dos::fn_get_time));
    set_function(0x30, bind(&Dos::fn_version));
    // AL 00h and 01h both answer DL 0 and store nothing; an unknown subfunction answers AL FFh
    // with the carry left clear.
    set_function(0x33, [](Registers& r) {
        if (r.al() == 0x06) {  // true version 5.00, in ROM
            r.bx = 0x0005;
            r.dx = 0x1000;
        } else if (r.al() <= 0x01) {
            r.set_dl(0);
        } else {
            r.set_al(0xFF);
        }
    });
    set_function(0x35, bind(&Dos::fn_get_vector));
    set_function(0x3D, bind(&Dos::fn_open));
    set_function(0x3E, bind(&Dos::fn_close));
    set_function(0x3F, bind(&Dos::fn_read));
    set_function(0x40, bind(&Dos::fn_write));
    set_function(0x42, bind(&Dos::fn_move_pointer));
    set_function(0x44, bind(&Dos::fn_ioctl));
    set_function(0x45, bind(&Dos::fn_duplicate));
    // 45h and 46h share one function, which tells them apart by AH.
    set_function(0x46, bind(&Dos::fn_duplicate));
    set_function(0x48, bind(&Dos::fn_allocate));
    set_function(0x49, bind(&Dos::fn_free));
    set_function(0x4A, bind(&Dos::fn_resize));
    set_function(0x4C, bind(&Dos::fn_terminate));
    set_function(0x62, [this](Registers& r) { r.bx = psp_; });
}

void Dos::dispatch(Registers& regs) {
    Function& f = functions_[regs.ah()];
    // Cleared before the call, so a function reports success by leaving the carry alone and has to
    // set it just for a failure.
    regs.set_carry(false);
    if (f) {
        f(regs);
    } else {
        answer_error(regs, kInvalidFunction);
    }
}

// Replaces AX and sets the carry; other registers stay, so a caller can add more to the answer, as
// fn_allocate does with BX.
void Dos::answer_error(Registers& r, uint16_t error) {
    r.ax = error;
    r.set_carry(true);
}

// The count starts again at zero, so nth is counted from this call on. An nth of zero or less
// removes the plan.
void Dos::inject_fault(Fault kind, int nth, FaultSpan span) {
    if (nth <= 0) {
        fault_at_.erase(kind);
    } else {
        fault_at_[kind] = FaultPlan{nth, span};
    }
    fault_calls[kind] = 0;
}

// Counts the call even when no fault is planned, so a file or memory function must ask once per
// operation or the numbering shifts. With nth 3, kOnce fails the third call alone; the other span
// fails the third and all later ones.
bool Dos::fault_now(Fault kind) {
    int seen = ++fault_calls[kind];
    auto it = fault_at_.find(kind);
    if (it == fault_at_.end()) return false;
    const FaultPlan& plan = it->second;
    return plan.span == FaultSpan::kOnce ? seen == plan.nth : seen >= plan.nth;
}

namespace {
// The critical error's registers: AH bits 3-5 Fail, Retry and Ignore allowed,
// bits 1-2 the data area, bit 0 a write; AL the drive (0 = A); DI the error,
// 02h drive not ready; BP:SI the driver's header.
constexpr uint8_t kDataArea = 0x06;
constexpr uint16_t kDriveNotReady = 0x0002;
// The disk driver's header, as a handler may read it at BP:SI: the next
// driver (FFFF:FFFF, none), the attribute word (bit 15 clear: a block
// device), the strategy and interrupt entries, and the units it serves.
constexpr FarAddress kDiskDriverHeader{0x0180, kDosSegment};
constexpr uint8_t kDiskDriverHeaderBytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// An answer the critical error does not allow, as MS-DOS takes it.
CriticalAnswer allowed_answer(CriticalAnswer answer, uint8_t allowed) {
    if (answer == CriticalAnswer::kIgnore && (allowed & critical_allowed::kIgnore) == 0) answer = CriticalAnswer::kFail;
    if (answer == CriticalAnswer::kRetry && (allowed & critical_allowed::kRetry) == 0) answer = CriticalAnswer::kFail;
    if (answer == CriticalAnswer::kFail && (allowed & critical_allowed::kFail) == 0) answer = CriticalAnswer::kAbort;
    return answer;
}
}  // namespace

// A disk access of a file call. When it meets an error, INT 24h is asked as
// MS-DOS asks it: Ignore goes on as if the transfer had worked, Retry tries
// again, Abort ends the process, Fail answers the call with an error. True
// when the call goes on.
bool Dos::disk_access(Registers& r, char drive, bool writing) {
    while (fault_now(Fault::kDiskError)) {
        const uint8_t allowed = critical_answers_allowed & critical_allowed::kAll;
        Registers c{};
        c.ax = static_cast<uint16_t>(((allowed | kDataArea | (writing ? 1 : 0)) << 8) |
                                     static_cast<uint8_t>((drive & ~0x20) - 'A'));
        c.di = kDriveNotReady;
        c.bp = kDiskDriverHeader.segment;
        c.si = kDiskDriverHeader.offset;
        m_.software_interrupt(0x24, c);
        switch (allowed_answer(static_cast<CriticalAnswer>(c.al()), allowed)) {
            case CriticalAnswer::kIgnore:
                return true;
            case CriticalAnswer::kRetry:
                continue;
            case CriticalAnswer::kAbort:
                terminate(0, Termination::kCriticalError);
            default:
                answer_error(r, kFailOnInt24);
                return false;
        }
    }
    return true;
}

// Stops at the zero byte or after 128 bytes, whichever comes first. The offset wraps at FFFFh
// within the segment.
std::string Dos::read_name(uint16_t segment, uint16_t offset) const {
    std::string name;
    for (int i = 0; i < 128; ++i) {
        uint8_t c = m_.read8(pc98::linear(FarAddress{static_cast<uint16_t>(offset + i), segment}));
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

int Dos::free_handle() const {
    // The search begins above the standard handles, so a closed one of those is not handed out
    // again; function 46h can still fill it. With no slot left the answer is -1.
    for (int i = kFirstFileHandle; i < kMaxHandles; ++i) {
        if (!handles_[i].open) return i;
    }
    return -1;
}

// Counts handles rather than distinct files: a duplicate adds one, and so does a device opened by
// name.
int Dos::open_file_count() const {
    int n = 0;
    for (int i = kFirstFileHandle; i < kMaxHandles; ++i) n += handles_[i].open ? 1 : 0;
    return n;
}

// --- drives and names ---------------------------------------------------------

void Dos::map_drive(char letter, const std::string& host_folder) {
    // The mask makes the letter upper case, the form resolve looks up. Mapping a letter again
    // replaces its folder.
    drives_[static_cast<char>(letter & ~0x20)] = fs::absolute(host_folder).lexically_normal().string();
}

// Returns 0 with host_path filled, or an error code with host_path untouched. Each component is
// looked for in the host folder without regard to ASCII case, so "c:\data\map.dat" finds
// Data/Map.Dat under drive C's folder. There is no current folder per drive: a name with or
// without a leading separator starts at the drive's root.
uint16_t Dos::resolve(const std::string& dos_name, std::string* host_path, bool must_exist) const {
    std::string name = dos_name;
    char drive = current_drive_;
    if (name.size() >= 2 && name[1] == ':') {
        drive = static_cast<char>(name[0] & ~0x20);
        name = name.substr(2);
    }
    auto d = drives_.find(drive);
    if (d == drives_.end()) return kPathNotFound;
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            // Empty parts are dropped, which makes doubled, leading and trailing separators
            // harmless.
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return kPathNotFound;
    fs::path at = d->second;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        if (parts[i] == ".") continue;
        if (parts[i] == "..") {
            // At the drive's root ".." stays where it is, so "..\..\A" means A in the root.
            if (at != fs::path(d->second)) at = at.parent_path();
            continue;
        }
        std::error_code ec;
        fs::path found;
        std::string wanted = upper(parts[i]);
        // A folder that cannot be opened yields no entries and ends up as not found. Where two
        // host names differ in case alone, the first one the host lists wins.
        for (const fs::directory_entry& e : fs::directory_iterator(at, ec)) {
            if (upper(e.path().filename().string()) == wanted) {
                found = e.path();
                break;
            }
        }
        if (found.empty()) {
            // A missing folder on the way is a path error, a missing last part a file error. When
            // the file need not exist, its name is appended as the caller spelled it.
            if (!last) return kPathNotFound;
            if (must_exist) return kFileNotFound;
            found = at / parts[i];
        } else if (!last && !fs::is_directory(found, ec)) {
            return kPathNotFound;
        }
        at = found;
    }
    *host_path = at.string();
    return 0;
}

// The way back from resolve, done on the text of the paths without looking at the disk: with drive
// C at /games, /games/SAVE/A.DAT becomes C:\SAVE\A.DAT. A path under no mapped folder comes back
// unchanged.
std::string Dos::dos_path_for(const std::string& host_path) const {
    fs::path p = fs::absolute(host_path).lexically_normal();
    for (const auto& [letter, folder] : drives_) {
        fs::path rel = p.lexically_relative(folder);
        // An empty or upward relative path means that the file does not lie below this drive's
        // folder.
        if (rel.empty() || rel.native().rfind("..", 0) == 0) continue;
        std::string out(1, letter);
        out += ":";
        for (const fs::path& c : rel) out += "\\" + c.string();
        return out;
    }
    return host_path;
}

// --- vectors, version, clock -------------------------------------------------

void Dos::fn_set_vector(Registers& r) { m_.set_vector(r.al(), FarAddress{r.dx, r.ds}); }

void Dos::fn_get_vector(Registers& r) {
    FarAddress v = m_.vector(r.al());
    r.bx = v.offset;
    r.es = v.segment;
}

void Dos::fn_version(Registers& r) {
    r.ax = 0x0005;  // 5.00: AL major, AH minor
    r.bx = 0x0000;  // BH maker number, BL:CX serial
    r.cx = 0x0000;
}

namespace {
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}

void Dos::fn_get_date(Registers& r) {
    int64_t days = m_.calendar_seconds() / 86400;
    // Whole years and then whole months are taken off until days is the zero-based day of the
    // month. Day 59 of 1980 less January's 31 leaves 28, which is below the leap February's 29, so
    // the date is 29 February.
    int year = 1980;
    while (days >= (leap(year) ? 366 : 365)) days -= leap(year++) ? 366 : 365;
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (true) {
        int len = month_days[month] + (month == 1 && leap(year) ? 1 : 0);
        if (days < len) break;
        days -= len;
        ++month;
    }
    // The loops have used up the first count, and the weekday needs all the days since the start;
    // 0 stands for Sunday.
    int64_t all_days = m_.calendar_seconds() / 86400;
    r.cx = static_cast<uint16_t>(year);
    r.set_dh(static_cast<uint8_t>(month + 1));
    r.set_dl(static_cast<uint8_t>(days + 1));
    r.set_al(static_cast<uint8_t>((all_days + 2) % 7));  // 1980-01-01 was a Tuesday
}

void Dos::fn_get_time(Registers& r) {
    int64_t s = m_.calendar_seconds() % 86400;
    // Multiplying before dividing keeps the fraction: half a second's worth of ticks gives 50.
    uint64_t hundredths = m_.calendar_ticks_into_second() * 100 / m_.clock_hz();
    r.set_ch(static_cast<uint8_t>(s / 3600));
    r.set_cl(static_cast<uint8_t>(s / 60 % 60));
    r.set_dh(static_cast<uint8_t>(s % 60));
    r.set_dl(static_cast<uint8_t>(hundredths));
}

// --- files ---------------------------------------------------------------------

void Dos::fn_open(Registers& r) {
    // Just the low three bits choose the access: 0 reads, 1 writes, 2 does both. Higher bits are
    // ignored.
    uint8_t access = r.al() & 0x07;
    if (access > 2) return answer_error(r, kInvalidAccess);
    std::string name = read_name(r.ds, r.dx);
    if (fault_now(Fault::kOpen)) return answer_error(r, kFileNotFound);
    // Looked up here but tested later, so that a missing file is reported as missing even when the
    // handle table is full.
    int h = free_handle();
    // Character devices answer to their name in any folder, with any extension.
    std::string base = name;
    // Strips folder, drive and extension: "C:\DRV\con.txt" is looked up as CON.
    size_t cut = base.find_last_of("\\/:");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    base = upper(base.substr(0, base.find('.')));
    auto dev = devices_.find(base);
    // Devices are answered before disk_access and resolve, so opening one raises no critical error
    // and needs no host file.
    if (dev != devices_.end()) {
        if (h < 0) return answer_error(r, kTooManyOpenFiles);
        handles_[h] = Handle{true, true, -1, 0, access, base};
        r.ax = static_cast<uint16_t>(h);
        return;
    }
    char drive = name.size() >= 2 && name[1] == ':' ? static_cast<char>(name[0] & ~0x20) : current_drive_;
    // On false the error is already in the registers.
    if (!disk_access(r, drive, false)) return;
    std::string host;
    uint16_t error = resolve(name, &host, true);
    if (error) return answer_error(r, error);
    std::error_code ec;
    if (fs::is_directory(host, ec)) return answer_error(r, kAccessDenied);
    if (h < 0) return answer_error(r, kTooManyOpenFiles);
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    // Without blocking: a FIFO would wait in open() for a writer for good.
    int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) return answer_error(r, kTooManyOpenFiles);
        // ENXIO is what a FIFO opened for writing without blocking gives when nobody reads from
        // it.
        if (errno == ENOENT || errno == ENXIO) return answer_error(r, kFileNotFound);
        return answer_error(r, kAccessDenied);
    }
    // Only a regular file is a file on the disk; a FIFO, a socket or a device
    // node of the host is a name the machine cannot open.
    struct stat st{};
    // The check is made on the open descriptor, not the name, so it holds for the very file that
    // will be used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return answer_error(r, kFileNotFound);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The table entry now owns the descriptor until fn_close, terminate or a forced duplicate
    // closes it. The drive is kept because later transfers must name it to INT 24h.
    handles_[h] = Handle{true, false, fd, 0, access, "", drive};
    r.ax = static_cast<uint16_t>(h);
}

void Dos::fn_close(Registers& r) {
    // The range test has to come first, since BX comes straight from the program and indexes the
    // table.
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    Handle& h = handles_[r.bx];
    if (h.host_fd >= 0) ::close(h.host_fd);
    // h refers to the table entry, so this frees the slot.
    h = Handle{};
}

void Dos::fn_read(Registers& r) {
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    Handle& h = handles_[r.bx];
    if (h.access == 1) return answer_error(r, kAccessDenied);
    if (h.device) {
        // A device other than CON, or CON without a console, delivers nothing, which the program
        // sees as end of file.
        uint16_t got = 0;
        if (h.device_name == "CON" && m_.console) {
            std::vector<uint8_t> line(r.cx);
            got = m_.console->read_line(line.data(), r.cx);
            for (uint16_t i = 0; i < got; ++i) {
                // Copied byte by byte so that a buffer reaching the end of its segment wraps to
                // offset 0 and does not spill into the next segment.
                m_.write8(pc98::linear(FarAddress{static_cast<uint16_t>(r.dx + i), r.ds}), line[i]);
            }
        }
        r.ax = got;
        return;
    }
    // The order counts: a read fault answers at once, a disk error goes through INT 24h first, and
    // a short read halves the request, so 100 bytes become 50. After Ignore the transfer below is
    // really made.
    if (fault_now(Fault::kRead)) return answer_error(r, kAccessDenied);
    if (!disk_access(r, h.drive, false)) return;
    uint16_t want = r.cx;
    if (fault_now(Fault::kShortRead)) want = static_cast<uint16_t>(want / 2);
    std::vector<uint8_t> buf(want);
    // The read is made at the handle's own position, and the host's file offset plays no part. A
    // request for zero bytes does not reach the host.
    ssize_t got = want ? ::pread(h.host_fd, buf.data(), want, h.position) : 0;
    if (got < 0) return answer_error(r, kAccessDenied);
    for (ssize_t i = 0; i < got; ++i) {
        m_.write8(pc98::linear(FarAddress{static_cast<uint16_t>(r.dx + i), r.ds}), buf[i]);
    }
    // Advances by what arrived, not by what was asked; near the end of the file AX is smaller than
    // CX, and at the end it is 0.
    h.position += static_cast<uint32_t>(got);
    r.ax = static_cast<uint16_t>(got);
}

void Dos::fn_write(Registers& r) {
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    Handle& h = handles_[r.bx];
    // The access check applies to files alone; a device opened for reading still takes output.
    if (h.access == 0 && !h.device) return answer_error(r, kAccessDenied);
    std::vector<uint8_t> bytes(r.cx);
    for (uint16_t i = 0; i < r.cx; ++i) {
        bytes[i] = m_.read8(pc98::linear(FarAddress{static_cast<uint16_t>(r.dx + i), r.ds}));
    }
    if (h.device) {
        if (h.device_name == "CON") {
            // The log gets the output of handle 1 whether or not it is redirected. The test is on
            // the handle number: other CON handles, duplicates of handle 1 included, write to the
            // console even during redirection.
            if (r.bx == 1) stdout_log.append(bytes.begin(), bytes.end());
            if (r.bx == 1 && stdout_redirected) {
                if (stdout_sink) stdout_sink(bytes.data(), bytes.size());
            } else if (m_.console) {
                for (uint8_t b : bytes) m_.console->write_byte(b);
            }
        }
        // A device accepts the whole count, even when no console is there to show it.
        r.ax = r.cx;
        return;
    }
    if (!disk_access(r, h.drive, true)) return;
    if (r.cx == 0) {  // a write of nothing sets the file's length to the pointer
        // With the pointer at 100 the file becomes 100 bytes long, whether it was longer or
        // shorter before.
        if (::ftruncate(h.host_fd, h.position) != 0) return answer_error(r, kAccessDenied);
        r.ax = 0;
        return;
    }
    ssize_t put = ::pwrite(h.host_fd, bytes.data(), bytes.size(), h.position);
    if (put < 0) return answer_error(r, kAccessDenied);
    // The host may take fewer bytes than offered; the pointer and AX follow the real count.
    h.position += static_cast<uint32_t>(put);
    r.ax = static_cast<uint16_t>(put);
}

void Dos::fn_move_pointer(Registers& r) {
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    Handle& h = handles_[r.bx];
    if (r.al() > 2) return answer_error(r, kInvalidFunction);
    if (fault_now(Fault::kMove)) return answer_error(r, kInvalidFunction);
    // CX:DX is one signed number: FFFFh:FFFCh is -4, which from the end of a 100-byte file gives
    // position 96.
    int32_t offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
    uint32_t base = 0;
    // A device has no place to move to; the call succeeds and answers the position already stored.
    if (!h.device) {
        if (r.al() == 1) base = h.position;
        if (r.al() == 2) {
            // The length is asked of the host each time, so growth through another handle is
            // counted.
            struct stat st{};
            if (::fstat(h.host_fd, &st) != 0) return answer_error(r, kInvalidHandle);
            base = static_cast<uint32_t>(st.st_size);
        }
        // MS-DOS does not check the result: a pointer before the start wraps.
        h.position = base + static_cast<uint32_t>(offset);
    }
    r.ax = static_cast<uint16_t>(h.position);
    r.dx = static_cast<uint16_t>(h.position >> 16);
}

void Dos::fn_ioctl(Registers& r) {
    // Handled before the handle check because BL holds a drive here, and BX need not be an open
    // handle.
    if (r.al() == 0x08) {  // removable media? drive in BL: every drive here is fixed
        r.ax = 1;
        return;
    }
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    Handle& h = handles_[r.bx];
    switch (r.al()) {
        case 0x00:  // device information
            // Bit 7 of DX is how a program tells a device from a file; both device values have it
            // set.
            r.dx = h.device ? (h.device_name == "CON" ? 0x80D3 : 0xC080) : static_cast<uint16_t>(current_drive_ - 'A');
            return;
        // Setting the device information is accepted and has no effect.
        case 0x01:
            return;
        case 0x02: {  // read control data from a character device
            auto dev = devices_.find(h.device_name);
            if (!h.device || dev == devices_.end() || !dev->second.ioctl_read) return answer_error(r, kInvalidFunction);
            std::vector<uint8_t> data(r.cx);
            uint16_t delivered = 0;
            // The driver fills a host buffer of CX bytes. The copy below relies on delivered being
            // no larger than CX.
            if (!dev->second.ioctl_read(data.data(), r.cx, &delivered)) return answer_error(r, kInvalidFunction);
            for (uint16_t i = 0; i < delivered; ++i) {
                m_.write8(pc98::linear(FarAddress{static_cast<uint16_t>(r.dx + i), r.ds}), data[i]);
            }
            r.ax = delivered;
            return;
        }
        default:
            return answer_error(r, kInvalidFunction);
    }
}

void Dos::fn_duplicate(Registers& r) {
    if (r.bx >= kMaxHandles || !handles_[r.bx].open) return answer_error(r, kInvalidHandle);
    int target;
    if (r.ah() == 0x45) {
        target = free_handle();
        if (target < 0) return answer_error(r, kTooManyOpenFiles);
    } else {
        target = r.cx;
        if (target >= kMaxHandles) return answer_error(r, kInvalidHandle);
        // Must come before the close below, which would otherwise close the very descriptor about
        // to be copied.
        if (target == r.bx) return;
        // Function 46h takes over a handle already in use, so the file it held is closed first.
        if (handles_[target].open && handles_[target].host_fd >= 0) ::close(handles_[target].host_fd);
    }
    Handle copy = handles_[r.bx];
    // Each handle owns a descriptor of its own, so closing one leaves the other usable.
    if (copy.host_fd >= 0) copy.host_fd = ::dup(copy.host_fd);
    handles_[target] = copy;
    if (r.ah() == 0x45) r.ax = static_cast<uint16_t>(target);
}

// --- memory --------------------------------------------------------------------

uint16_t Dos::largest_free_block() const {
    // fn_free leaves free neighbours apart, and counted singly they would look too small. The
    // method is const, yet this rewrites control blocks in the machine's RAM.
    merge_free(m_);
    uint16_t best = 0;
    for (Mcb b{m_, kFirstMcb}; b.valid(); b = Mcb{m_, b.next()}) {
        if (b.owner() == kOwnerFree) best = std::max(best, b.size());
        if (b.type() == kMcbLast) break;
    }
    return best;
}

// Lays the chain behind the program's block anew, so anything allocated there is forgotten. With
// 1000 paragraphs available and 600 asked for, the result is 600 free, one control block and 399
// owned by the system.
void Dos::set_free_paragraphs(uint16_t paragraphs) {
    uint16_t start = kFirstMcb + 1 + kProgramParagraphs;
    uint16_t all = static_cast<uint16_t>(kMemoryTop - start - 1);
    // The system block needs its control block and at least one paragraph; when that does not fit,
    // everything is left free.
    if (paragraphs + 1 >= all) {
        write_mcb(m_, start, kMcbLast, kOwnerFree, all);
        return;
    }
    write_mcb(m_, start, kMcbMiddle, kOwnerFree, paragraphs);
    write_mcb(m_, static_cast<uint16_t>(start + paragraphs + 1), kMcbLast, kOwnerSystem,
              static_cast<uint16_t>(all - paragraphs - 1));
}

// First fit from the low end of memory. Returns the segment of the data, one past the control
// block, or 0 when no free block is large enough.
uint16_t Dos::allocate_block(uint16_t paragraphs, uint16_t owner) {
    merge_free(m_);
    for (Mcb b{m_, kFirstMcb}; b.valid(); b = Mcb{m_, b.next()}) {
        if (b.owner() == kOwnerFree && b.size() >= paragraphs) {
            if (b.size() > paragraphs) {
                // Taking 30 from a free block of 100 leaves 69, because the remainder needs a
                // control block. A remainder of zero paragraphs is possible and is joined to a
                // free neighbour later.
                uint16_t rest = static_cast<uint16_t>(b.size() - paragraphs - 1);
                // Written before b changes its type, since the remainder must inherit the 'Z' when
                // b was the last block.
                write_mcb(m_, static_cast<uint16_t>(b.segment + paragraphs + 1), b.type(), kOwnerFree, rest);
                b.set_type(kMcbMiddle);
                b.set_size(paragraphs);
            }
            b.set_owner(owner);
            return static_cast<uint16_t>(b.segment + 1);
        }
        if (b.type() == kMcbLast) break;
    }
    return 0;
}

void Dos::free_block(uint16_t segment) {
    // Expects the segment that allocate_block returned. Without a valid control block in front of
    // it, nothing is freed.
    Mcb b{m_, static_cast<uint16_t>(segment - 1)};
    if (b.valid()) b.set_owner(kOwnerFree);
    merge_free(m_);
}

void Dos::fn_allocate(Registers& r) {
    // A planned fault skips the allocation but still reports the true largest block in BX, which
    // can then be larger than the request.
    bool fail = fault_now(Fault::kAllocate);
    uint16_t at = fail ? 0 : allocate_block(r.bx, psp_);
    if (at != 0) {
        r.ax = at;
        return;
    }
    uint16_t largest = largest_free_block();
    answer_error(r, kNotEnoughMemory);
    r.bx = largest;
}

void Dos::fn_free(Registers& r) {
    Mcb b{m_, static_cast<uint16_t>(r.es - 1)};
    if (!b.valid()) return answer_error(r, kInvalidBlock);
    // Neighbours are not joined here; the next allocation, resize or query does that before it
    // looks at sizes.
    b.set_owner(kOwnerFree);
}

void Dos::fn_resize(Registers& r) {
    Mcb b{m_, static_cast<uint16_t>(r.es - 1)};
    if (!b.valid()) return answer_error(r, kInvalidBlock);
    // Joining first means that one look at the next block shows all the free space behind this
    // one.
    merge_free(m_);
    uint16_t want = r.bx;
    uint32_t room = b.size();
    Mcb n{m_, b.next()};
    bool next_free = b.type() != kMcbLast && n.valid() && n.owner() == kOwnerFree;
    // Growing into the neighbour gains its control block too: a block of 50 with 20 free behind it
    // has room for 71.
    if (next_free) room += n.size() + 1u;
    if (want > room) {
        answer_error(r, kNotEnoughMemory);
        // The block keeps its old size, and BX tells the program how far it could grow.
        r.bx = static_cast<uint16_t>(room);
        return;
    }
    // Whichever block ends up last takes over this type, so the chain keeps its end.
    uint8_t last_type = next_free ? n.type() : b.type();
    // A remainder needs one paragraph for its control block: of 71, a wish for 60 leaves a free
    // block of 10. When the wish equals the room, the other branch takes everything and writes no
    // new control block.
    if (room - want >= 1 && (next_free || want < b.size())) {
        write_mcb(m_, static_cast<uint16_t>(b.segment + want + 1), last_type, kOwnerFree,
                  static_cast<uint16_t>(room - want - 1));
        b.set_type(kMcbMiddle);
        b.set_size(want);
    } else {
        b.set_type(last_type);
        b.set_size(static_cast<uint16_t>(room));
    }
}

// --- process -------------------------------------------------------------------

namespace {
constexpr uint16_t kPspInt22 = 0x0A;
constexpr uint16_t kPspInt23 = 0x0E;
constexpr uint16_t kPspInt24 = 0x12;

FarAddress psp_vector(pc98::Machine& m, uint16_t psp, uint16_t field) {
    // The prefix stores a vector as the CPU does, the offset word first and the segment two bytes
    // on.
    uint32_t at = (uint32_t{psp} << 4) + field;
    return FarAddress{m.read16(at), m.read16(at + 2)};
}
}  // namespace

void Dos::terminate(uint8_t status, Termination how) {
    // Vectors 22h-24h come back from the prefix; files close; memory goes back.
    m_.set_vector(0x22, psp_vector(m_, psp_, kPspInt22));
    m_.set_vector(0x23, psp_vector(m_, psp_, kPspInt23));
    m_.set_vector(0x24, psp_vector(m_, psp_, kPspInt24));
    for (int i = kFirstFileHandle; i < kMaxHandles; ++i) {
        if (handles_[i].open && handles_[i].host_fd >= 0) ::close(handles_[i].host_fd);
        handles_[i] = Handle{};
    }
    for (Mcb b{m_, kFirstMcb}; b.valid(); b = Mcb{m_, b.next()}) {
        if (b.owner() == psp_ && b.segment != kept_block_) b.set_owner(kOwnerFree);
        if (b.type() == kMcbLast) break;
    }
    merge_free(m_);
    exit_status_ = status;
    termination_ = how;
    process_running_ = false;
    throw ProcessExit{status};
}

void Dos::fn_terminate(Registers& r) { terminate(r.al()); }

void Dos::control_break() {
    Registers r{};
    m_.software_interrupt(0x23, r);
    if (r.carry()) terminate(0, Termination::kControlBreak);
}

void Dos::write_program_prefix(uint16_t psp_segment, uint16_t memory_top, const std::vector<std::string>& arguments) {
    uint32_t psp = uint32_t{psp_segment} << 4;
    m_.write8(psp, 0xCD);  // INT 20h
    m_.write8(psp + 1, 0x20);
    m_.write16(psp + 2, memory_top);
    // Saves the vectors as they stand now, for terminate to put back. This must happen before the
    // program can hook them.
    for (auto [field, vec] : {std::pair{kPspInt22, 0x22}, {kPspInt23, 0x23}, {kPspInt24, 0x24}}) {
        FarAddress v = m_.vector(static_cast<uint8_t>(vec));
        m_.write16(psp + field, v.offset);
        m_.write16(psp + field + 2, v.segment);
    }
    std::string tail;
    // Every argument gets a space in front, the first included: "a" and "b" make a tail of four
    // characters.
    for (const std::string& a : arguments) tail += " " + a;
    if (tail.size() > kLongestCommandTail) tail.resize(kLongestCommandTail);
    // The count leaves out the closing CR, which is written right after the text.
    m_.write8(psp + 0x80, static_cast<uint8_t>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) m_.write8(psp + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(tail[i]));
    m_.write8(psp + 0x81 + static_cast<uint32_t>(tail.size()), 0x0D);
}

int Dos::run(ProgramEntry entry, const std::string& image_dos_path, const std::vector<std::string>& arguments) {
    write_program_prefix(kProgramPsp, kMemoryTop, arguments);
    std::vector<std::string> strings;
    strings.push_back(image_dos_path);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings, so the vector must not grow or change once these pointers are
    // taken. The closing null is not part of the argument count.
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return run_process(kProgramPsp, kFirstMcb, [&] {
        int status = entry(static_cast<int>(strings.size()), argv.data());
        // The start-up code ends the process with the value main returned.
        Registers r{};
        // Just the low byte survives: a status of 259 ends as 3, and -1 as 255. Going through INT
        // 21h lets a hook on that vector see the exit like any other call.
        r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
        interrupt_call(0x21, r);
    });
}

int Dos::run_process(uint16_t psp, uint16_t kept_block, const std::function<void()>& body, const FarEntry& enter) {
    psp_ = psp;
    kept_block_ = kept_block;
    process_running_ = true;
    exit_status_ = 0;
    termination_ = Termination::kNormal;
    try {
        body();
    } catch (const ProcessExit& e) {
        m_.set_interrupt_flag(true);
        go_on_at_terminate_address(enter);
        return e.status;
    } catch (...) {
        process_running_ = false;
        m_.set_interrupt_flag(true);
        throw;
    }
    process_running_ = false;
    return exit_status_;
}

// The process has ended (its memory free, its files closed); MS-DOS goes on
// at the terminate address from its prefix, entered as an interrupt enters.
void Dos::go_on_at_terminate_address(const FarEntry& enter) {
    const FarAddress to = psp_vector(m_, psp_, kPspInt22);
    if (far_equal(to, kReturnToHost)) return;
    Registers r{};
    r.flags = kFlagInterrupt;
    m_.set_interrupt_flag(false);
    try {
        if (enter) {
            enter(to, r);
        } else {
            m_.call_far(to, r);
        }
    } catch (const ProcessExit&) {
        // An exit call from there: the process it would end is gone already.
    }
    m_.set_interrupt_flag(true);
}

// --- wiring --------------------------------------------------------------------

Dos& install_dos(pc98::Machine& machine) {
    auto dos = std::make_shared<Dos>(machine);
    machine.owned_devices.push_back(dos);
    Dos* d = dos.get();
    FarAddress int21{0x0100, kDosSegment};
    machine.install_handler(int21, [d](Registers& r) { d->dispatch(r); });
    machine.set_vector(0x21, int21);
    FarAddress int20{0x0104, kDosSegment};
    machine.install_handler(int20, [d](Registers& r) {
        r.ax = 0x4C00;
        d->dispatch(r);
    });
    machine.set_vector(0x20, int20);
    // The terminate address: the host, where a terminate handler of the
    // program's own goes on to, returns from the call that entered that handler.
    machine.install_handler(kReturnToHost, [](Registers&) {});
    machine.set_vector(0x22, kReturnToHost);
    FarAddress int23{0x010C, kDosSegment};  // Ctrl-C: MS-DOS's own answer ends the process
    machine.install_handler(int23, [](Registers& r) { r.set_carry(true); });
    machine.set_vector(0x23, int23);
    FarAddress int24{0x0110, kDosSegment};  // critical error: the answer a user would type at its prompt
    machine.install_handler(int24, [d](Registers& r) {
        ++d->own_critical_errors;
        r.set_al(static_cast<uint8_t>(d->own_critical_answer));
    });
    machine.set_vector(0x24, int24);
    for (size_t i = 0; i < sizeof kDiskDriverHeaderBytes; ++i) {
        machine.write8(pc98::linear(kDiskDriverHeader) + static_cast<uint32_t>(i), kDiskDriverHeaderBytes[i]);
    }
    return *d;
}

}  // namespace msdos
