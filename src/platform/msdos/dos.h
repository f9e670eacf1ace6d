// The simulated MS-DOS: INT 21h at register level as a table of small
// handlers, files on the host file system, memory blocks in the machine's
// conventional memory, and the process (arguments, exit).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pc98 {
class Machine;
struct MachineProfile;
}

namespace msdos {

// MS-DOS error numbers, as AX holds them with carry set.
enum Error : uint16_t {
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kArenaTrashed = 7,
    kNotEnoughMemory = 8,
    kInvalidBlock = 9,
    kInvalidAccess = 0x0C,
    kInvalidDrive = 0x0F,
    kFailOnInt24 = 0x53,  // the critical-error handler answered Fail
};

// What a critical-error handler (INT 24h) answers in AL.
enum class CriticalAnswer : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };
// AH bits 3-5 of a critical error: the answers besides Abort that MS-DOS allows.
namespace critical_allowed {
constexpr uint8_t kFail = 0x08;
constexpr uint8_t kRetry = 0x10;
constexpr uint8_t kIgnore = 0x20;
constexpr uint8_t kAll = kFail | kRetry | kIgnore;
}  // namespace critical_allowed

// Where things are in conventional memory.
constexpr uint16_t kDosSegment = 0x0060;           // the kernel: its handlers' far addresses
constexpr uint16_t kFirstMcb = 0x0800;             // the memory arena starts here
constexpr uint16_t kProgramPsp = 0x0801;           // the program's segment prefix
constexpr uint16_t kProgramDataSegment = 0x0811;   // code and data right behind the prefix
constexpr uint16_t kProgramParagraphs = 0x1010;    // the block after it was shrunk at entry
constexpr uint16_t kTransferAreaOffset = 0xF000;   // in kProgramDataSegment
constexpr uint16_t kMemoryTop = 0xA000;            // 640 KiB
constexpr int kMaxHandles = 20;
constexpr size_t kLongestCommandTail = 126;        // PSP:80h holds the length, the text and CR
// The terminate address MS-DOS sets at load (vector 22h, PSP 0Ah): back to the
// host, which started the process.
constexpr FarAddress kReturnToHost{0x0108, kDosSegment};
// The parent's stack, on which the terminate address of a program image is entered.
constexpr FarAddress kParentStackTop{0x1000, kDosSegment};

// How a process ended, as 4Dh tells its parent in AH.
enum class Termination : uint8_t { kNormal = 0, kControlBreak = 1, kCriticalError = 2 };

// Thrown by function 4Ch through the program's frames to the process runner.
struct ProcessExit {
    int status;
};

using Function = std::function<void(Registers&)>;
// Enters program code at a far address (the terminate address) from the host.
using FarEntry = std::function<void(FarAddress at, Registers& regs)>;
using ProgramEntry = int (*)(int argc, char** argv);

// A character device that can be opened by name (the "$IBMADSP" of a machine
// profile); IOCTL 4402h reads its control data.
struct CharacterDevice {
    // Fills up to `bytes` of control data; returns false when the device refuses.
    std::function<bool(uint8_t* data, uint16_t bytes, uint16_t* delivered)> ioctl_read;
};

class Dos {
public:
    explicit Dos(pc98::Machine& machine);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // The INT 21h table. Later parts of the machine (console calls, machine
    // profiles) put their functions in; an empty entry answers carry with 1.
    void set_function(uint8_t ah, Function f) { functions_[ah] = std::move(f); }
    const Function& function(uint8_t ah) const { return functions_[ah]; }  // to chain to it
    void dispatch(Registers& regs);

    // Drives: a letter stands for a host folder. The current drive and its
    // root as current directory are where relative names are looked up.
    void map_drive(char letter, const std::string& host_folder);
    void set_current_drive(char letter) { current_drive_ = static_cast<char>(letter & ~0x20); }
    char current_drive() const { return current_drive_; }
    // The host path an MS-DOS name stands for, matched without regard to case;
    // error 0 when found, else the MS-DOS error number.
    uint16_t resolve(const std::string& dos_name, std::string* host_path, bool must_exist) const;
    // An MS-DOS path for a host file in a mapped folder ("A:\VELMOX.EXE").
    std::string dos_path_for(const std::string& host_path) const;

    void add_device(const std::string& name, CharacterDevice device) { devices_[name] = std::move(device); }

    // Memory: the largest block free for the program is made `paragraphs`
    // long (tests), the rest of conventional memory taken by another owner.
    void set_free_paragraphs(uint16_t paragraphs);
    uint16_t largest_free_block() const;
    // A block of `paragraphs` for `owner` (a prefix segment) in the first free
    // block large enough; its segment, 0 when none is.
    uint16_t allocate_block(uint16_t paragraphs, uint16_t owner);
    void free_block(uint16_t segment);

    // Standard output: handle 1 goes to the console device unless the host
    // redirected it; then the bytes go to the sink.
    bool stdout_redirected = false;
    std::function<void(const uint8_t* bytes, size_t count)> stdout_sink;
    std::string stdout_log;  // every byte written to handle 1

    // Runs the program as a process: its prefix, its arguments (entry 0 the
    // MS-DOS path of its image), and the exit through 4Ch, also when it
    // simply returns. Returns the exit status.
    int run(ProgramEntry entry, const std::string& image_dos_path, const std::vector<std::string>& arguments);
    // The process part of a run: `body` starts the program whose prefix is at
    // `psp`; the exit status comes from 4Ch. At exit every block the process
    // owns goes back, but `kept_block` (a control block's segment, 0 for none),
    // and MS-DOS goes on at the terminate address the prefix holds (PSP 0Ah):
    // a program's own is entered through `enter` (by default as a far call from
    // the host), and the run ends when it goes on to kReturnToHost.
    int run_process(uint16_t psp, uint16_t kept_block, const std::function<void()>& body,
                    const FarEntry& enter = {});
    // A program segment prefix: INT 20h, the top of the program's memory,
    // vectors 22h-24h as they stand, the command tail from the arguments.
    void write_program_prefix(uint16_t psp, uint16_t memory_top, const std::vector<std::string>& arguments);
    uint16_t psp() const { return psp_; }
    bool process_running() const { return process_running_; }
    // Ctrl-C or STOP seen during console input: INT 23h. A handler that
    // returns with carry clear lets the call go on; carry set ends the process.
    void control_break();
    // Ends the process as 4Ch does (vectors 22h-24h back, files closed).
    [[noreturn]] void terminate(uint8_t status, Termination how = Termination::kNormal);
    int open_file_count() const;
    int exit_status() const { return exit_status_; }
    Termination termination() const { return termination_; }

    // Fault injection for tests: make the n-th call (counting from 1) of a
    // kind fail, only that one or every one from it on. 0 switches it off.
    // kDiskError counts the disk accesses of file opens, reads and writes: the
    // drive is not ready, and MS-DOS asks INT 24h what to do (a retry is the
    // next access).
    enum class Fault { kAllocate, kOpen, kRead, kShortRead, kMove, kDiskError };
    enum class FaultSpan { kOnce, kFromThenOn };
    void inject_fault(Fault kind, int nth, FaultSpan span = FaultSpan::kOnce);
    std::map<Fault, int> fault_calls;  // calls of each kind seen so far

    // What a critical error allows its handler to answer besides Abort. An
    // answer it does not allow is taken for Fail (Ignore, Retry), and a Fail
    // it does not allow for Abort.
    uint8_t critical_answers_allowed = critical_allowed::kAll;
    // What MS-DOS's own INT 24h handler answers, as a user at its prompt would.
    CriticalAnswer own_critical_answer = CriticalAnswer::kFail;
    int own_critical_errors = 0;  // errors that reached it

private:
    struct Handle {
        bool open = false;
        bool device = false;      // standard devices and named character devices
        int host_fd = -1;
        uint32_t position = 0;
        uint8_t access = 0;       // 0 read, 1 write, 2 read/write
        std::string device_name;  // "CON", or the character device's name
        char drive = 'C';         // where the file lies
    };

    void install_table();
    void answer_error(Registers& r, uint16_t error);
    bool fault_now(Fault kind);
    bool disk_access(Registers& r, char drive, bool writing);
    std::string read_name(uint16_t segment, uint16_t offset) const;
    int free_handle() const;

    void fn_write(Registers& r);
    void fn_set_vector(Registers& r);
    void fn_get_vector(Registers& r);
    void fn_version(Registers& r);
    void fn_open(Registers& r);
    void fn_close(Registers& r);
    void fn_read(Registers& r);
    void fn_move_pointer(Registers& r);
    void fn_ioctl(Registers& r);
    void fn_allocate(Registers& r);
    void fn_free(Registers& r);
    void fn_resize(Registers& r);
    void fn_terminate(Registers& r);
    void fn_get_date(Registers& r);
    void fn_get_time(Registers& r);
    void fn_duplicate(Registers& r);
    void go_on_at_terminate_address(const FarEntry& enter);

    pc98::Machine& m_;
    Function functions_[256];
    std::map<char, std::string> drives_;
    char current_drive_ = 'C';
    std::map<std::string, CharacterDevice> devices_;
    Handle handles_[kMaxHandles];
    bool process_running_ = false;
    uint16_t psp_ = kProgramPsp;
    uint16_t kept_block_ = kFirstMcb;
    int exit_status_ = 0;
    Termination termination_ = Termination::kNormal;
    struct FaultPlan {
        int nth;
        FaultSpan span;
    };
    std::map<Fault, FaultPlan> fault_at_;
};

// The MS-DOS of the current machine; installed_dos() is null when there is none.
Dos& dos();
Dos* installed_dos();

// Wires MS-DOS into a machine: INT 20h-24h, the memory arena, the standard
// handles. The machine owns it.
Dos& install_dos(pc98::Machine& machine);
// MS-DOS console input and output: functions 01h, 02h, 06h-0Bh of INT 21h,
// over the machine's keyboard and console device.
void install_console_calls(pc98::Machine& machine, Dos& dos);
// What MS-DOS and the drivers around it answer on the machine a profile
// describes (null: the ordinary PC-9801).
void install_model_answers(pc98::Machine& machine, Dos& dos, const pc98::MachineProfile* profile);

}  // namespace msdos
