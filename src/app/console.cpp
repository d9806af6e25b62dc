// The debugger console thread and its command language.
#include "app/console.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "app/command_line.h"
#include "app/console_z80.h"
#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/data_file.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"

namespace {

constexpr const char* console_title = "RUVEV UDI2 vizo VOVAD Uvevad Iva";
// Longer lines are refused whole, never cut.
constexpr int line_capacity = 256;
// A full 64-character line cannot hold more tokens than this: 32 one-letter words with 31 single
// spaces between them take 63 characters. The pattern array of search() is sized by it too.
constexpr int max_tokens = 32;
// Both the sleep while the CPU runs and the timeout of a read at the prompt, so a quit request or
// a posted line is noticed within about this time.
constexpr int poll_ms = 10;

// Text attributes of the console: ordinary text, break reports, next/done lines.
enum Colour { white = 15, red = 12, cyan = 11 };

// Stops at the first character that is no digit and gives 0 when there is none. Arithmetic is
// modulo 2^32, so "-1" becomes FFFFFFFF.
uint32_t parse_decimal(const char* p) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    return negative ? 0u - v : v;
}

// The -1 doubles as the end-of-number mark for parse_hex(), which also covers the terminating
// zero.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to the first character that is no hex digit; no digits give 0. Beyond eight digits the
// leading ones are shifted out, so "123456789" yields 23456789, and "-10" yields FFFFFFF0.
uint32_t parse_hex(const char* p) {
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The prefix is skipped only when a digit follows it. The tests run left to right and stop at
    // the first mismatch, so nothing after the terminating zero is looked at.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    uint32_t v = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) v = v << 4 | static_cast<uint32_t>(d);
    return negative ? 0u - v : v;
}

uint32_t parse_span(const char* begin, const char* end);

uint32_t parse_text(const char* t) { return parse_span(t, t + std::strlen(t)); }

// Parses [begin, end) without needing a terminator at end.
uint32_t parse_span(const char* begin, const char* end) {
    // The value syntax, tried in this order: a quoted character, segment:offset, '%' decimal,
    // plain hex. So "10" is 16 and "%10" is 10. An empty span is 0, which lets either side of a
    // colon be left out: ":5" is 5.
    size_t n = static_cast<size_t>(end - begin);
    if (n == 0) return 0;
    // Has to come before the search for a colon, so that ':' in quotes gives 3A instead of being
    // split.
    if (n == 3 && begin[0] == '\'' && begin[2] == '\'') return static_cast<uint8_t>(begin[1]);
    if (const void* colon = std::memchr(begin, ':', n)) {
        const char* c = static_cast<const char*>(colon);
        // The left part counts in units of 16: "1000:0020" is 16 * 1000 + 20 = 10020 in hex. The
        // right part is parsed by the same rules and may hold a colon itself, so "1:2:3" is 10 +
        // (20 + 3) = 33 in hex.
        return parse_span(c + 1, end) + 16 * parse_span(begin, c);
    }
    // The number parsers stop at a zero byte, which a span inside a longer token lacks, hence the
    // copy. A span longer than 64 characters is cut to that length.
    char copy[line_capacity + 1];
    if (n > line_capacity) n = line_capacity;
    std::memcpy(copy, begin, n);
    copy[n] = 0;
    return copy[0] == '%' ? parse_decimal(copy + 1) : parse_hex(copy);
}

// True when [begin, end) reads as more than 32 bits would hold: more than 8
// hexadecimal digits after leading zeros, or a decimal beyond 4294967295.
// Such a value is refused, never wrapped.
bool too_wide(const char* begin, const char* end) {
    if (const void* colon = std::memchr(begin, ':', static_cast<size_t>(end - begin))) {
        const char* c = static_cast<const char*>(colon);
        return too_wide(begin, c) || too_wide(c + 1, end);
    }
    const char* p = begin;
    while (p < end && *p == ' ') ++p;
    const bool decimal = p < end && *p == '%';
    if (decimal) ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (decimal) {
        uint64_t v = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if ((v = v * 10 + static_cast<uint64_t>(*p - '0')) > 0xFFFFFFFFu) return true;
        return false;
    }
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    while (p < end && *p == '0') ++p;
    int digits = 0;
    for (; p < end && hex_digit(*p) >= 0; ++p) ++digits;
    return digits > 8;
}

// Register, flag and symbol names for conditions.
class ConsoleNames : public ConditionNames {
public:
    // Keeps a reference to the symbol table, so an object must not outlive it; breakpoint() makes
    // one just for the parse. With z80 false no name counts as a register, and the same name can
    // still be a symbol.
    ConsoleNames(const SymbolTable& symbols, bool z80) : symbols_(symbols), z80_(z80) {}
    bool register_id(std::string_view name, uint32_t* id) const override { return z80_ && z80_register_id(name, id); }
    bool symbol(std::string_view name, uint32_t* value) const override { return symbols_.find(name, value); }

private:
    const SymbolTable& symbols_;
    bool z80_;
};

class Console {
public:
    Console(ConsoleLink& link, DebugTarget* cpu, DEBUGGER* dbg)
        : link_(link), io_(*link.channel), cpu_(cpu), dbg_(dbg), z80_(dynamic_cast<Z80*>(cpu)) {
        if (z80_) {
            run_ = std::make_unique<ConsoleRun>(*z80_, *dbg_);
            dbg_->hook = run_.get();
        }
    }
    ~Console() { dbg_->hook = nullptr; }
    void run();

private:
    // Output
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void put(const char* text) { emit(text, std::strlen(text)); }
    void emit(const char* text, size_t length);
    // Output is collected and written before every wait, so a long dump
    // costs few writes.
    void flush();
    void colour(Colour c);
    const char* reg_dump();
    const char* disassemble(uint32_t address, int* length = nullptr);
    // "name: " for an address that has a symbol.
    std::string label(uint32_t address) const;
    void next_line();
    void done_line() { done_line(cpu_->get_prev_pc()); }
    void done_line(uint32_t address);
    void report_hit();
    void report_stop(bool escaped);

    // Input
    bool quit() const;
    bool escape_pressed();
    bool read_line();
    bool take_posted_line();
    bool take_char(char c);
    void split();

    // Commands
    bool command();
    void dump();
    void edit(int width);
    void edit_ascii();
    void input(int width);
    void output(int width);
    void registers();
    void search();
    void hex_add();
    void unassemble();
    void name();
    void load();
    void write();
    void breakpoint(char table_letter, char op);
    void go();
    void trace();
    void step_over();
    void up();
    void trace_file();
    // Reports a failed trace write once; the trace is closed then.
    void report_trace();
    void finish_trace();
    void symbols();
    std::string data_path(const std::string& name) const;
    void bang();
    // A value or address: a symbol, symbol+offset or symbol-offset, else the
    // value syntax.
    uint32_t value(const char* token) const;
    // False when a value of the token would not fit in 32 bits.
    bool value_fits(const char* token) const;
    const char* split_value(const char* token, uint32_t* base, char* op) const;
    // The CPU runs until it holds again (free: until a breakpoint or Esc).
    // False when the console must close.
    bool run_cpu(bool free, bool* escaped);
    void help();
    bool quoted_text(char* out, size_t size);
    std::string file_path() const;

    ConsoleLink& link_;
    ConsoleChannel& io_;
    DebugTarget* cpu_;
    DEBUGGER* dbg_;
    Z80* z80_;
    std::unique_ptr<ConsoleRun> run_;
    std::unique_lock<std::mutex>* running_ = nullptr;  // the command lock, while a command runs
    // Zero until run() fetches them from the CPU; no command may use them before that.
    uint32_t prog_mask_ = 0, data_mask_ = 0;
    // Where D and U without an address go on. U's is also moved to the program counter whenever
    // the CPU has run and stopped.
    uint32_t dump_next_ = 0, unassemble_next_ = 0;
    bool code_page_932_ = false;  // host terminals are UTF-8: kana bytes show as '.'

    char line_[line_capacity + 1] = {};
    int length_ = 0;
    char previous_[line_capacity + 1] = {};
    char typed_[line_capacity + 1] = {};  // the line as typed, before splitting
    char* tokens_[max_tokens] = {};
    int n_ = 0;
    // Bytes of a pipe read that follow the end of a line wait for the next one.
    char pending_[16] = {};
    int pending_length_ = 0, pending_pos_ = 0;
    bool after_cr_ = false;
    int escape_state_ = 0;  // inside a terminal escape sequence (arrow keys and the like)
    bool input_ended_ = false;
    bool overlong_ = false;  // characters past line_capacity came: the line is refused

    char text_[1024] = {};
    // Separate from text_ because print() is often given text_ as an argument, and formatting a
    // buffer into itself is undefined.
    char format_buffer_[1024] = {};
    char out_[8192];
    size_t out_length_ = 0;
};

void Console::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(format_buffer_, sizeof format_buffer_, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, which may exceed the buffer. What
    // is really there is at most 1023 characters and the terminator, so longer output is cut to
    // that.
    size_t length = static_cast<size_t>(n) < sizeof format_buffer_ ? static_cast<size_t>(n) : sizeof format_buffer_ - 1;
    emit(format_buffer_, length);
}

void Console::emit(const char* text, size_t length) {
    if (out_length_ + length > sizeof out_) flush();
    // Text too big for the buffer goes straight out. The line above has already flushed in this
    // case, so the order of the output is kept.
    if (length > sizeof out_) return io_.write_text(text, length);
    std::memcpy(out_ + out_length_, text, length);
    out_length_ += length;
}

void Console::flush() {
    if (out_length_ > 0) io_.write_text(out_, out_length_);
    out_length_ = 0;
}

void Console::colour(Colour c) {
    // Without colour support nothing is added, so output to a pipe stays free of escape sequences.
    if (!io_.colours()) return;
    switch (c) {
    // On black, as the attributes' background 0 is, so light terminals read them too.
    case white: put("\033[97;40m"); break;
    case red: put("\033[91;40m"); break;
    case cyan: put("\033[96;40m"); break;
    }
}

const char* Console::reg_dump() {
    text_[0] = 0;
    cpu_->dbg_reg_dump(text_, sizeof text_);
    return text_;
}

const char* Console::disassemble(uint32_t address, int* length) {
    text_[0] = 0;
    int n = 0;
    // Operands are shown by name only for a Z80 with symbols loaded; otherwise the CPU's own
    // disassembler is used. Four bytes are fetched because that is the longest Z80 instruction.
    if (z80_ && dbg_->symbols.size() > 0) {
        uint8_t window[4];
        for (uint32_t k = 0; k < 4; ++k) window[k] = static_cast<uint8_t>(cpu_->dbg_mem_read8(address + k));
        n = z80_disassemble_named(address, window, text_, sizeof text_, dbg_->symbols);
    } else {
        n = cpu_->dbg_disassemble(address, text_, sizeof text_);
    }
    if (length) *length = n;
    return text_;
}

std::string Console::label(uint32_t address) const {
    // Returned as a string of its own, so it stays good while the disassembly that follows it
    // overwrites text_.
    std::string name = dbg_->symbols.name_at(address);
    return name.empty() ? name : name + ": ";
}

void Console::next_line() {
    uint32_t pc = cpu_->get_pc();
    colour(cyan);
    std::string name = label(pc);
    print("next\t%08X  %s%s\n", pc, name.c_str(), disassemble(pc));
    colour(white);
}

void Console::done_line(uint32_t prev) {
    colour(cyan);
    std::string name = label(prev);
    print("done\t%08X  %s%s\n", prev, name.c_str(), disassemble(prev));
    colour(white);
    print("%s\n", reg_dump());
}

// The first table with its hit flag, in the order bp, rbp, wbp, ibp, obp.
void Console::report_hit() {
    uint32_t pc = cpu_->get_pc(), prev = cpu_->get_prev_pc();
    // Red is left switched on here. Each caller goes on to next_line(), which changes to cyan and
    // ends in white.
    colour(red);
    if (dbg_->bp.hit) print("breaked at %08X\n", pc);
    else if (dbg_->rbp.hit)
        print("breaked at %08X: memory %08X was read at %08X\n", pc, dbg_->rbp.hit_address.load(), prev);
    else if (dbg_->wbp.hit)
        print("breaked at %08X: memory %08X was written at %08X\n", pc, dbg_->wbp.hit_address.load(), prev);
    else if (dbg_->ibp.hit)
        print("breaked at %08X: port %08X was read at %08X\n", pc, dbg_->ibp.hit_address.load(), prev);
    else if (dbg_->obp.hit)
        print("breaked at %08X: port %08X was written at %08X\n", pc, dbg_->obp.hit_address.load(), prev);
    // A flag left set would make any_hit() true after the next run and be reported as a new break.
    dbg_->clear_hits();
}

// host_stop may be null; start_console() points it at the host's own stop flag, so either side can
// end the session.
bool Console::quit() const { return link_.quit_request || (link_.host_stop && link_.host_stop->load()); }

// Esc held in the emulator window, or an Esc key typed on the terminal (a
// lone 0x1B, not the start of a key's escape sequence).  Other keys typed
// while the machine runs are dropped.
bool Console::escape_pressed() {
    // This flag is not cleared here. The commands that run the CPU clear it before they start, so
    // an Esc from earlier does not stop them at once.
    if (link_.escape_pressed) return true;
    // From a pipe the bytes are the next commands of a script; reading them here would lose them.
    if (io_.kind() != ConsoleChannel::Kind::terminal) return false;
    char buffer[64];
    // A timeout of 0 makes this a look at what has arrived, so the wait loop is not held up.
    int n = io_.read_some(buffer, sizeof buffer, 0);
    if (n < 0) {
        input_ended_ = true;
        return false;
    }
    // Any lone Esc in what came, wherever it is among the other keys; an Esc
    // that starts a key's sequence is followed by '[' or 'O'.
    for (int i = 0; i < n; ++i)
        if (buffer[i] == 0x1B && (i + 1 == n || (buffer[i + 1] != '[' && buffer[i + 1] != 'O'))) return true;
    return false;
}

// One key of line input.  Returns true when the line is complete.
bool Console::take_char(char c) {
    if (escape_state_ == 1) {  // after Esc: a CSI or SS3 introducer, or a lone Esc
        escape_state_ = (c == '[' || c == 'O') ? 2 : 0;
        if (escape_state_ == 2) return false;
    } else if (escape_state_ == 2) {  // parameters until the final byte
        if (c >= 0x40 && c <= 0x7E) escape_state_ = 0;
        return false;
    }
    if (c == 0x1B && io_.kind() == ConsoleChannel::Kind::terminal) {
        escape_state_ = 1;
        return false;
    }
    bool cr_before = after_cr_;
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
        if (c == '\n' && cr_before && io_.kind() == ConsoleChannel::Kind::lines) return false;  // CR LF
        if (overlong_) {
            overlong_ = false;
            length_ = 0;
            print("\nline too long (at most %d characters)\n- ", line_capacity);
            return false;
        }
        if (length_ > 0) {
            line_[length_] = 0;
            std::memcpy(previous_, line_, sizeof previous_);
            put("\n");
            return true;
        }
        if (previous_[0]) {
            std::memcpy(line_, previous_, sizeof line_);
            length_ = static_cast<int>(std::strlen(line_));
            print("%s\n", line_);
            return true;
        }
        return false;
    }
    if (c == '\b' || c == 0x7F) {
        if (length_ > 0) {
            --length_;
            put("\b \b");
        }
        return false;
    }
    if (c >= 0x20 && c <= 0x7E && !(c == ' ' && length_ == 0)) {
        if (length_ == line_capacity) {
            // A terminal rings and takes no more; a script's line is refused
            // at its end.
            if (io_.kind() == ConsoleChannel::Kind::terminal) put("\a");
            else overlong_ = true;
            return false;
        }
        line_[length_++] = c;
        char echo[2] = {c, 0};
        put(echo);
    }
    return false;
}

// Reads one line into line_.  False when the console must close (quit
// request, or the input ended).
bool Console::read_line() {
    length_ = 0;
    line_[0] = 0;
    link_.reading = 1;
    struct NotReading {
        std::atomic<uint8_t>& flag;
        ~NotReading() { flag = 0; }
    } not_reading{link_.reading};
    for (;;) {
        while (pending_pos_ < pending_length_) {
            if (take_char(pending_[pending_pos_++])) return true;
        }
        if (quit() || input_ended_) return false;
        if (length_ == 0 && take_posted_line()) return true;
        flush();
        int n = io_.read_some(pending_, sizeof pending_, poll_ms);
        if (n < 0) {
            input_ended_ = true;
            // A last line without its line break still runs.
            if (overlong_) print("\nline too long (at most %d characters)\n", line_capacity);
            else if (length_ > 0 && io_.kind() == ConsoleChannel::Kind::lines) {
                line_[length_] = 0;
                std::memcpy(previous_, line_, sizeof previous_);
                put("\n");
                return true;
            }
            return false;
        }
        pending_length_ = n;
        pending_pos_ = 0;
        for (int i = 0; i < n; ++i) {
            if (take_char(pending_[pending_pos_++])) {
                // Keys typed after Enter in the same read are dropped; the
                // rest of a script line stays for the next command.
                if (io_.kind() == ConsoleChannel::Kind::terminal) pending_pos_ = pending_length_ = 0;
                return true;
            }
        }
    }
}

// A line the Debug windows posted, shown after the prompt as if typed.
bool Console::take_posted_line() {
    std::lock_guard<std::mutex> lock(link_.posted_mutex);
    if (link_.posted_line.empty()) return false;
    std::snprintf(line_, sizeof line_, "%s", link_.posted_line.c_str());
    // No longer at the prompt from the moment the line is taken: the host
    // must not see an empty post and a reading console while it runs.
    link_.reading = 0;
    link_.posted_line.clear();
    length_ = static_cast<int>(std::strlen(line_));
    std::memcpy(previous_, line_, sizeof previous_);
    print("%s\n", line_);
    return true;
}

void Console::split() {
    // The copy is made before the line is cut up. Quoted texts and conditions are taken from it
    // with their spaces intact, and an offset into line_ is the same offset here.
    std::memcpy(typed_, line_, sizeof typed_);
    n_ = 0;
    char* p = line_;
    while (*p && n_ < max_tokens) {
        while (*p == ' ') ++p;
        // Reached after trailing spaces, which must not produce an empty token.
        if (!*p) break;
        tokens_[n_++] = p;
        while (*p && *p != ' ') ++p;
        if (*p) *p++ = 0;
    }
}

// The text between the first and the second double quote of the typed line.
bool Console::quoted_text(char* out, size_t size) {
    // Works on the whole typed line, not on a token, so the text may contain spaces. A missing
    // second quote is a failure, "" succeeds with an empty text, and a text too long for out is
    // cut to fit.
    const char* first = std::strchr(typed_, '"');
    if (!first) return false;
    const char* second = std::strchr(first + 1, '"');
    if (!second) return false;
    size_t n = static_cast<size_t>(second - first - 1);
    if (n >= size) n = size - 1;
    std::memcpy(out, first + 1, n);
    out[n] = 0;
    return true;
}

void Console::run() {
    prog_mask_ = cpu_->prog_addr_mask();
    data_mask_ = cpu_->data_addr_mask();
    unassemble_next_ = cpu_->get_pc();
    dump_next_ = 0;

    if (io_.skip_window_id_line()) {
        // xterm first sends its window id as a line of its own.
        char c;
        for (int waited = 0; waited < 5000;) {
            int n = io_.read_some(&c, 1, poll_ms);
            if (n < 0 || (n == 1 && c == '\n')) break;
            if (n == 0) waited += poll_ms;
        }
    }
    if (io_.colours()) print("\033]0;Debugger - %s\007", console_title);
    colour(white);
    print("%s\n", reg_dump());
    colour(red);
    print("breaked at %08X\n", cpu_->get_pc());
    next_line();

    while (!quit()) {
        put("- ");
        if (!read_line()) break;
        split();
        if (n_ == 0) continue;
        std::unique_lock<std::mutex> running(link_.command_mutex);
        running_ = &running;
        const bool go_on = command();
        running_ = nullptr;
        if (!go_on) break;
    }
    if (input_ended_) link_.close_posted = 1;  // nobody can type Q any more
    finish_trace();
    if (io_.colours()) put("\033[0m\n");
    flush();
}

// Runs the command in tokens_; false after Q.
bool Console::command() {
    char cmd[line_capacity + 1];
    std::snprintf(cmd, sizeof cmd, "%s", tokens_[0]);
    for (char* p = cmd; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    size_t len = std::strlen(cmd);

    auto is = [&](const char* name) { return std::strcmp(cmd, name) == 0; };
    // Every argument that is a value must fit (file names are no values; EA
    // takes text after its address).
    if (!is("N") && !is("TRACE") && !is("SYM")) {
        for (int i = 1; i < (is("EA") ? std::min(n_, 2) : n_); ++i)
            if (!value_fits(tokens_[i])) {
                print("value %s does not fit in 32 bits\n", tokens_[i]);
                return true;
            }
    }
    if (is("D")) dump();
    else if (is("E") || is("EB")) edit(1);
    else if (is("EW")) edit(2);
    else if (is("ED")) edit(4);
    else if (is("EA")) edit_ascii();
    else if (is("I") || is("IB")) input(1);
    else if (is("IW")) input(2);
    else if (is("ID")) input(4);
    else if (is("O") || is("OB")) output(1);
    else if (is("OW")) output(2);
    else if (is("OD")) output(4);
    else if (is("R")) registers();
    else if (is("S")) search();
    else if (is("U")) unassemble();
    else if (is("H")) hex_add();
    else if (is("N")) name();
    else if (is("L")) load();
    else if (is("W")) write();
    else if (is("G")) go();
    else if (is("T")) trace();
    else if (is("P")) step_over();
    else if (is("UP")) up();
    else if (is("TRACE")) trace_file();
    else if (is("SYM")) symbols();
    else if (is("Q")) {
        link_.close_posted = 1;
        return false;
    } else if (is("!")) bang();
    else if (is("?")) help();
    else if ((len == 2 && cmd[0] == 'B' && std::strchr("PCDEL", cmd[1])) ||
             (len == 3 && std::strchr("RWIO", cmd[0]) && cmd[1] == 'B' && std::strchr("PCDEL", cmd[2])))
        breakpoint(len == 2 ? 'B' : cmd[0], cmd[len - 1]);
    else print("unknown command %s\n", tokens_[0]);

    // Enter on an empty line continues a dump or listing where it stopped.
    if (is("D") || is("U")) previous_[1] = 0;
    return true;
}

void Console::dump() {
    // put() returns nothing, so "return put(...)" prints the message and leaves in one statement.
    // The other commands use the same form.
    if (n_ > 3) return put("invalid parameter number\n");
    uint32_t start = n_ >= 2 ? value(tokens_[1]) & data_mask_ : dump_next_;
    // The default range is 128 bytes, eight rows when start is a multiple of 16.
    uint32_t end = n_ >= 3 ? value(tokens_[2]) & data_mask_ : (start + 0x7F) & data_mask_;
    // Also catches a default end that wrapped. With a data mask of FFFF, D FFF0 computes 006F as
    // its end; the dump then stops at FFFF, and the next D goes on at 0.
    if (end < start) end = data_mask_;

    char chars[17];
    // Rows begin at multiples of 16, so D 1005 starts with row 1000 and five blank columns. The
    // counter has 64 bits because a 32-bit one would wrap and never pass an end of FFFFFFFF.
    for (uint64_t line = start & ~uint64_t{15}; line <= end; line += 16) {
        print("%08X ", static_cast<uint32_t>(line));
        int c = 0;
        for (int col = 0; col < 16; ++col) {
            uint64_t a = line + static_cast<uint64_t>(col);
            if (a < start) {
                put("   ");
                // Keeps the character column in line with the bytes. Positions after the end need
                // no such filler, as nothing follows them.
                chars[c++] = ' ';
            } else if (a > end) {
                put("   ");
            } else {
                uint8_t b = static_cast<uint8_t>(cpu_->dbg_mem_read8(static_cast<uint32_t>(a)));
                print(" %02X", b);
                bool shown = (b >= 0x20 && b <= 0x7E) || (code_page_932_ && b >= 0xA1 && b <= 0xDF);
                chars[c++] = shown ? static_cast<char>(b) : '.';
            }
        }
        chars[c] = 0;
        print("  %s\n", chars);
    }
    dump_next_ = (end + 1) & data_mask_;
}

void Console::edit(int width) {
    if (n_ < 3) return put("invalid parameter number\n");
    uint32_t a = value(tokens_[1]) & data_mask_;
    for (int i = 2; i < n_; ++i) {
        uint32_t v = value(tokens_[i]);
        // Little-endian, one byte at a time from the lowest address.
        for (int k = 0; k < width; ++k) cpu_->dbg_mem_write8(a + static_cast<uint32_t>(k), (v >> (8 * k)) & 0xFF);
        a = (a + static_cast<uint32_t>(width)) & data_mask_;
    }
}

void Console::edit_ascii() {
    if (n_ < 3) return put("invalid parameter number\n");
    char text[line_capacity + 1];
    if (!quoted_text(text, sizeof text)) return put("invalid parameter\n");
    uint32_t a = value(tokens_[1]) & data_mask_;
    // The characters alone are written; no zero byte is added after them.
    for (const char* p = text; *p; ++p) {
        cpu_->dbg_mem_write8(a, static_cast<uint8_t>(*p));
        a = (a + 1) & data_mask_;
    }
}

void Console::input(int width) {
    if (n_ != 2) return put("invalid parameter number\n");
    uint32_t port = value(tokens_[1]);
    // A wider access is byte accesses to the following ports, little-endian.
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) v |= (cpu_->dbg_port_read8(port + static_cast<uint32_t>(k)) & 0xFF) << (8 * k);
    print("%02X\n", v);
}

void Console::output(int width) {
    if (n_ != 3) return put("invalid parameter number\n");
    uint32_t port = value(tokens_[1]), v = value(tokens_[2]);
    for (int k = 0; k < width; ++k) cpu_->dbg_port_write8(port + static_cast<uint32_t>(k), (v >> (8 * k)) & 0xFF);
}

void Console::registers() {
    if (n_ == 1) return print("%s\n", reg_dump());
    if (n_ != 3) return put("invalid parameter number\n");
    // Whether the name exists is decided by the CPU, whose false result is the sole source of this
    // message.
    if (!cpu_->dbg_set_reg(tokens_[1], value(tokens_[2]))) print("unknown register %s\n", tokens_[1]);
}

void Console::search() {
    if (n_ < 4) return put("invalid parameter number\n");
    uint32_t start = value(tokens_[1]) & data_mask_, end = value(tokens_[2]) & data_mask_;
    uint8_t pattern[max_tokens];
    int count = 0;
    // Each value is reduced to its low byte. At most 29 are possible, since the command and the
    // two addresses use three of the 32 tokens.
    for (int i = 3; i < n_; ++i) pattern[count++] = static_cast<uint8_t>(value(tokens_[i]));
    // The range limits where a match may begin; its later bytes may lie past end and wrap through
    // the mask. Overlapping matches are all listed, and an end below start finds nothing. The
    // 64-bit counter lets the loop finish when end is FFFFFFFF.
    for (uint64_t a = start; a <= end; ++a) {
        int k = 0;
        while (k < count && (cpu_->dbg_mem_read8(static_cast<uint32_t>(a + static_cast<uint64_t>(k)) & data_mask_) &
                             0xFF) == pattern[k])
            ++k;
        if (k == count) print("%08X\n", static_cast<uint32_t>(a));
    }
}

void Console::hex_add() {
    if (n_ != 3) return put("invalid parameter number\n");
    uint32_t a = value(tokens_[1]), b = value(tokens_[2]);
    // Both results are modulo 2^32: H 1 2 prints 00000003 and FFFFFFFF.
    print("%08X  %08X\n", a + b, a - b);
}

void Console::unassemble() {
    if (n_ > 3) return put("invalid parameter number\n");
    uint32_t address = unassemble_next_;
    if (n_ >= 2) unassemble_next_ = address = value(tokens_[1]) & prog_mask_;
    // Prints the instruction at address, below every symbol that names it, and returns its length.
    // A length of 0 is turned into 1 so that both loops below always move forward.
    auto one = [&]() {
        for (const std::string& name : dbg_->symbols.names_at(address)) print("%s:\n", name.c_str());
        int length = 0;
        const char* text = disassemble(address, &length);
        print("%08X  %s\n", address, text);
        return length > 0 ? static_cast<uint32_t>(length) : 1u;
    };
    if (n_ == 3) {
        uint32_t end = value(tokens_[2]) & prog_mask_;
        // Counted without wrapping, so the listing stops at the top of the
        // address space even when end is the last address.
        for (uint64_t pos = address; pos <= end;) {
            pos += one();
            address = static_cast<uint32_t>(pos) & prog_mask_;
            unassemble_next_ = address;
        }
        return;
    }
    for (int i = 0; i < 16; ++i) {
        address = (address + one()) & prog_mask_;
        unassemble_next_ = address;
    }
}

void Console::name() {
    // The quoted form allows spaces in the name. Nothing is opened here; the name is kept in the
    // debugger for later L and W commands.
    if (n_ >= 2 && tokens_[1][0] == '"') {
        char text[line_capacity + 1];
        if (!quoted_text(text, sizeof text)) return put("invalid parameter\n");
        std::snprintf(dbg_->file_name, DEBUGGER::file_name_size, "%s", text);
        return;
    }
    if (n_ != 2) return put("invalid parameter number\n");
    std::snprintf(dbg_->file_name, DEBUGGER::file_name_size, "%s", tokens_[1]);
}

// A relative name is taken in the program directory, like every data file.
std::string Console::file_path() const { return data_path(dbg_->file_name); }

std::string Console::data_path(const std::string& name) const {
    // Absolute and empty names pass unchanged. For others program_dir must end in '/', because the
    // name is appended directly.
    if (name.empty() || name[0] == '/' || !link_.frontend) return name;
    return link_.frontend->program_dir + name;
}

void Console::load() {
    if (n_ != 3) return put("invalid parameter number\n");
    uint32_t start = value(tokens_[1]) & data_mask_, end = value(tokens_[2]) & data_mask_;
    // A directory or a FIFO is no memory image (and must not block the read).
    const int fd = open_regular_file(file_path());
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours
        // to close. On success the fclose below closes both.
        if (fd >= 0) ::close(fd);
        return print("can't open %s\n", dbg_->file_name);
    }
    // Ends at the end of the range or of the file, whichever comes first. Memory past a shorter
    // file keeps its contents, and the rest of a longer file is ignored.
    for (uint64_t a = start; a <= end; ++a) {
        int c = std::fgetc(f);
        if (c == EOF) break;
        cpu_->dbg_mem_write8(static_cast<uint32_t>(a), static_cast<uint32_t>(c));
    }
    std::fclose(f);
}

void Console::write() {
    if (n_ != 3) return put("invalid parameter number\n");
    uint32_t start = value(tokens_[1]) & data_mask_, end = value(tokens_[2]) & data_mask_;
    // The old file stays whole unless the new one is completely written.
    std::vector<uint8_t> bytes;
    // The end address is included, so W 0 FF gives 256 bytes.
    for (uint64_t a = start; a <= end; ++a)
        bytes.push_back(static_cast<uint8_t>(cpu_->dbg_mem_read8(static_cast<uint32_t>(a))));
    if (!replace_file(file_path(), bytes.data(), bytes.size())) print("can't open %s\n", dbg_->file_name);
}

void Console::breakpoint(char table_letter, char op) {
    BreakpointTable* table = dbg_->table_for(table_letter);
    if (!table) return;
    bool port_table = table_letter == 'I' || table_letter == 'O';
    BreakpointEntry* entries = table->entries;

    if (op == 'P') {
        if (n_ < 2) return put("invalid parameter number\n");
        auto has_operator = [](const char* t) { return std::strpbrk(t, "=!<>&|") != nullptr; };
        uint32_t address = value(tokens_[1]), mask = prog_mask_;
        int condition_from = 2;
        // Ports match on the low byte unless a mask is given. In IBP 10 F0 the third token is the
        // mask. In IBP 10 A == 5 it is not, because the token after it begins with '=', so the
        // condition starts at the A.
        if (port_table) {
            mask = 0xFF;
            // A mask is a plain value that no relation follows.
            if (n_ >= 3 && !has_operator(tokens_[2]) && (n_ == 3 || !std::strchr("=!<>&|", tokens_[3][0]))) {
                mask = value(tokens_[2]);
                condition_from = 3;
            }
        }
        Condition condition;
        if (n_ > condition_from) {
            // Takes the condition from the uncut line, spaces included, up to its end. The token's
            // offset in line_ finds the same place in typed_.
            const char* text = typed_ + (tokens_[condition_from] - line_);
            // A further token without any operator cannot be a condition, so BP 1000 2000 is
            // reported as a wrong number of parameters.
            if (!has_operator(text)) return put("invalid parameter number\n");
            ConsoleNames names(dbg_->symbols, z80_ != nullptr);
            // The third argument is false for the plain execution table and true for the four
            // access tables. No table has been changed yet, so a condition that fails to parse
            // leaves the existing entries as they were.
            if (!parse_condition(text, names, table != &dbg_->bp, &condition)) return put("invalid condition\n");
        }
        for (int i = 0; i < BreakpointTable::size; ++i) {
            BreakpointEntry& e = entries[i];
            // Takes the first slot that is free or already has this address and mask. In the
            // second case the breakpoint is enabled again and its condition replaced. A status of
            // 0 is free, 1 enabled and -1 disabled.
            if (e.status == 0 || (e.address == address && e.mask == mask)) {
                e = {address, mask, 1};
                table->conditions[i] = condition;
                return;
            }
        }
        return put("too many break points\n");
    }
    if (op == 'L') {
        if (n_ != 1) return put("invalid parameter number\n");
        for (int i = 0; i < BreakpointTable::size; ++i) {
            // The number shown is the slot plus one. Slots are not moved up after a deletion, so
            // the numbers of the other breakpoints stay the same.
            const BreakpointEntry& e = entries[i];
            if (e.status == 0) continue;
            char state = e.status == 1 ? 'e' : 'd';
            if (port_table) print("%d %c %08X %08X", i + 1, state, e.address, e.mask);
            else print("%d %c %08X", i + 1, state, e.address);
            const Condition& c = table->conditions[i];
            if (c.empty()) put("\n");
            else print(" %s\n", c.text);
        }
        return;
    }
    // C, D, E
    if (n_ < 2) return put("invalid parameter number\n");
    if (strcasecmp(tokens_[1], "all") == 0) {
        for (int i = 0; i < BreakpointTable::size; ++i) {
            BreakpointEntry* e = &entries[i];
            if (op == 'C') {
                *e = {};
                table->conditions[i] = {};
            } else if (e->status != 0) {
                // Free slots are passed over: a status other than 0 would turn an empty entry into
                // a breakpoint.
                e->status = op == 'E' ? 1 : -1;
            }
        }
        return;
    }
    for (int i = 1; i < n_; ++i) {
        // Parsed as a plain value, without symbols, so it is hexadecimal: "10" is slot 16. "-1"
        // becomes FFFFFFFF and is refused by the range test. A bad number is reported and the rest
        // of the list is still worked through.
        uint32_t index = parse_text(tokens_[i]);
        if (index < 1 || index > BreakpointTable::size) {
            print("invalid index %x\n", index);
            continue;
        }
        BreakpointEntry& e = entries[index - 1];
        if (op == 'C') {
            e = {};
            table->conditions[index - 1] = {};
        } else if (e.status == 0) print("break point %x is null\n", index);
        else e.status = op == 'E' ? 1 : -1;
    }
}

// A symbol, symbol+offset or symbol-offset: the symbol's value in *base and
// the offset's text (null for a plain symbol, the whole token when no symbol
// starts it: *op is then 0).
const char* Console::split_value(const char* token, uint32_t* base, char* op) const {
    *base = 0;
    *op = 0;
    if (dbg_->symbols.find(token, base)) return nullptr;
    const char* at = nullptr;
    for (const char* p = token + 1; *p; ++p)
        if (*p == '+' || *p == '-') at = p;
    if (at && dbg_->symbols.find(std::string_view(token, static_cast<size_t>(at - token)), base)) {
        *op = *at;
        return at + 1;
    }
    return token;
}

uint32_t Console::value(const char* token) const {
    uint32_t v = 0;
    char op = 0;
    const char* number = split_value(token, &v, &op);
    if (!number) return v;
    const uint32_t n = parse_text(number);
    return op == '+' ? v + n : op == '-' ? v - n : n;
}

bool Console::value_fits(const char* token) const {
    uint32_t v = 0;
    char op = 0;
    const char* number = split_value(token, &v, &op);
    return !number || !too_wide(number, number + std::strlen(number));
}

bool Console::run_cpu(bool free, bool* escaped) {
    if (escaped) *escaped = false;
    flush();
    // While the CPU runs the console touches nothing of the machine: the
    // window may draw, and its Debug windows answer, until the CPU holds.
    struct Unlocked {
        std::unique_lock<std::mutex>* lock;
        explicit Unlocked(std::unique_lock<std::mutex>* l) : lock(l && l->owns_lock() ? l : nullptr) {
            if (lock) lock->unlock();
        }
        ~Unlocked() {
            if (lock) lock->lock();
        }
    } unlocked(running_);
    const auto wait_for_cpu = [this] {
        flush();
        dbg_->wait_for_hold(std::chrono::milliseconds(poll_ms));
    };
    dbg_->free_running = free ? 1 : 0;
    dbg_->cpu_held = 0;
    dbg_->wake();
    while (!dbg_->cpu_held && !quit()) {
        if (free && escape_pressed()) {
            if (escaped) *escaped = true;
            break;
        }
        wait_for_cpu();
    }
    dbg_->free_running = 0;
    // After Esc the CPU stops once its current instruction is done.
    while (!dbg_->cpu_held && !quit()) wait_for_cpu();
    if (quit()) {
        // The CPU reads the breakpoint tables and the console's hook while it
        // runs: let it stop first.  It holds after its current instruction
        // when the main thread still runs it; when it does not come within a
        // moment the main thread is shutting down and nothing reads them.
        for (int i = 0; i < 20 && !dbg_->cpu_held; ++i) wait_for_cpu();
        return false;
    }
    return true;
}

void Console::go() {
    if (n_ > 2) return put("invalid parameter number\n");
    bool temporary = n_ == 2;
    if (temporary) {
        // G with an address sets aside all the user's breakpoints, so only that address or Esc
        // stops the run. The temporary one can then use slot 0.
        dbg_->save_and_clear_breakpoints();
        dbg_->bp.entries[0] = {value(tokens_[1]) & prog_mask_, prog_mask_, 1};
    }
    link_.escape_pressed = 0;
    if (run_) run_->run_plain();
    bool alive = run_cpu(true, nullptr);
    if (!alive) {
        // The user's breakpoints are put back on this way out too, since they live in the debugger
        // and outlast the console.
        if (temporary) dbg_->restore_breakpoints();
        return;
    }
    unassemble_next_ = cpu_->get_pc();
    done_line();
    if (dbg_->any_hit()) {
        report_hit();
    } else {
        // A closing console has returned above, so a stop without a hit can only come from Esc.
        colour(red);
        print("breaked at %08X: esc key was pressed\n", cpu_->get_pc());
    }
    // After report_hit(), which still needs the hit flags of the tables used for the run.
    if (temporary) dbg_->restore_breakpoints();
    next_line();
    report_trace();
}

void Console::trace() {
    if (n_ > 2) return put("invalid parameter number\n");
    // Signed, so zero or a negative count takes no step and just shows the next line. The number
    // is hex by default: T 10 makes 16 steps.
    int32_t count = n_ == 2 ? static_cast<int32_t>(value(tokens_[1])) : 1;
    link_.escape_pressed = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (run_) run_->run_plain();
        if (!run_cpu(false, nullptr)) return;
        unassemble_next_ = cpu_->get_pc();
        done_line();
        // A breakpoint or Esc ends the whole count, not merely the current step.
        if (dbg_->any_hit() || escape_pressed()) break;
    }
    if (dbg_->any_hit()) report_hit();
    next_line();
    report_trace();
}

// As T, except that a call, RST, DJNZ back or repeating block instruction
// runs until the instruction after it, with SP back at its level.
void Console::step_over() {
    if (n_ > 2) return put("invalid parameter number\n");
    int32_t count = n_ == 2 ? static_cast<int32_t>(value(tokens_[1])) : 1;
    link_.escape_pressed = 0;
    bool escaped = false;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t pc = cpu_->get_pc();
        uint8_t window[4];
        for (uint32_t k = 0; k < 4; ++k) window[k] = static_cast<uint8_t>(cpu_->dbg_mem_read8(pc + k));
        // 0 means an ordinary instruction, or no Z80, and gives a single step. Otherwise it is the
        // distance to the instruction after this one: for a three-byte CALL at 1000 the run goes
        // on to 1003.
        int over = run_ ? z80_step_over_length(window) : 0;
        if (over) run_->run_to((pc + static_cast<uint32_t>(over)) & prog_mask_);
        else if (run_) run_->run_plain();
        // Stepping over runs freely, as the routine called may take long or never return;
        // breakpoints and Esc then still stop it.
        if (!run_cpu(over != 0, &escaped)) return;
        unassemble_next_ = cpu_->get_pc();
        // After stepping over a call, the CPU's previous instruction is the one that returned from
        // the routine. The saved address shows the call itself.
        done_line(over ? pc : cpu_->get_prev_pc());
        if (escaped || dbg_->any_hit() || escape_pressed()) break;
    }
    report_stop(escaped);
}

void Console::up() {
    if (n_ != 1) return put("invalid parameter number\n");
    if (!run_) return;
    link_.escape_pressed = 0;
    // Sets the stop condition that the free run below ends on.
    run_->run_to_return();
    bool escaped = false;
    if (!run_cpu(true, &escaped)) return;
    unassemble_next_ = cpu_->get_pc();
    done_line();
    report_stop(escaped);
}

// What stopped a run: a break point, or Esc.  Then the next line and the trace check.
void Console::report_stop(bool escaped) {
    // A hit takes precedence over Esc when both happened. When neither did, the steps simply ran
    // out and just the next line is shown.
    if (dbg_->any_hit()) {
        report_hit();
    } else if (escaped) {
        colour(red);
        print("breaked at %08X: esc key was pressed\n", cpu_->get_pc());
    }
    next_line();
    report_trace();
}

void Console::report_trace() {
    if (!run_ || !run_->tracing()) return;
    // Fetched before the check, because a failed check closes the trace and the message still
    // needs the path.
    std::string path = run_->trace_path(), error;
    if (!run_->check_trace(&error)) print("trace: can't write %s: %s\n", path.c_str(), error.c_str());
}

void Console::finish_trace() {
    // Checked before closing, so that a write error is still reported.
    report_trace();
    if (run_) run_->close_trace();
}

void Console::trace_file() {
    if (!run_) return put("no trace for this processor\n");
    if (n_ == 1) {
        if (run_->tracing()) print("trace to %s\n", run_->trace_path().c_str());
        else put("trace off\n");
        return;
    }
    if (n_ != 2) return put("invalid parameter number\n");
    finish_trace();
    if (strcasecmp(tokens_[1], "off") == 0) return;
    // Only a regular file takes a trace: a FIFO would hold the console.
    if (!run_->open_trace(data_path(tokens_[1])))
        print("can't open %s%s\n", tokens_[1], errno == EINVAL ? " (not a regular file)" : "");
}

void Console::symbols() {
    if (n_ == 1) return print("%zu symbols\n", dbg_->symbols.size());
    if (n_ != 2) return put("invalid parameter number\n");
    if (std::strcmp(tokens_[1], "-") == 0) return dbg_->symbols.clear();
    std::string report = load_symbol_file(dbg_->symbols, data_path(tokens_[1]), tokens_[1]);
    // Goes through put() because a file name may contain '%', and because print() would cut a long
    // report.
    put(report.c_str());
}

void Console::bang() {
    if (n_ == 1) return put("invalid parameter number\n");
    if (strcasecmp(tokens_[1], "reset") == 0) {
        if (n_ > 3) return put("invalid parameter number\n");
        if (n_ == 2 || strcasecmp(tokens_[2], "all") == 0) link_.machine->reset_devices();
        else if (strcasecmp(tokens_[2], "cpu") == 0) cpu_->dbg_reset();
        else print("unknown device %s\n", tokens_[2]);
        return;
    }
    if (strcasecmp(tokens_[1], "key") == 0) {
        if (n_ != 3 && n_ != 4) return put("invalid parameter number\n");
        uint32_t code = value(tokens_[2]) & 0xFF;
        double msec = n_ == 4 ? static_cast<double>(static_cast<int32_t>(value(tokens_[3]))) : 100.0;
        double frames = static_cast<double>(static_cast<int64_t>(msec * 60 / 1000 + 0.5));
        // One byte: bits 0-6 count frames, bit 7 would read as a held key.
        int value = frames < 1 ? 1 : frames > 0x7F ? 0x7F : static_cast<int>(frames);
        if (link_.input) link_.input->press_timed_key(static_cast<uint8_t>(code), static_cast<uint8_t>(value));
        return;
    }
    print("unknown command ! %s\n", tokens_[1]);
}

void Console::help() {
    static const char* const lines[] = {
        "D [<range>] - dump memory\n",
        "E[{B,W,D}] <address> <list> - edit memory (byte,word,dword)\n",
        "EA <address> \"<value>\" - edit memory (ascii)\n",
        "I[{B,W,D}] <port> - input port (byte,word,dword)\n",
        "O[{B,W,D}] <port> <value> - output port (byte,word,dword)\n",
        "R - show register(s)\n",
        "R <reg> <value> - edit register\n",
        "S <range> <list> - search\n",
        "U [<range>] - unassemble\n",
        "H <value> <value> - hexadd\n",
        "N <filename> - name\n",
        "L <range> - load file\n",
        "W <range> - write file\n",
        "BP <address> - set breakpoint\n",
        "{R,W}BP <address> - set breakpoint (break at memory access)\n",
        "{I,O}BP <port> [<mask>] - set breakpoint (break at i/o access)\n",
        "[{R,W,I,O}]B{C,D,E} {all,<list>} - clear/disable/enable breakpoint(s)\n",
        "[{R,W,I,O}]BL - list breakpoint(s)\n",
        "G - go (press esc key to break)\n",
        "G <address> - go and break at address\n",
        "T [<count>] - trace\n",
        "Q - quit\n",
        "! reset [cpu] - reset\n",
        "! key <code> [<msec>] - press key\n",
        "[{R,W,I,O}]BP <address> [<mask>] <condition> - break only when the condition holds\n",
        "P [<count>] - step over call, rst, djnz back, repeating block instruction\n",
        "UP - run until the current routine returns\n",
        "TRACE <filename> - write every executed instruction to the file\n",
        "TRACE OFF - stop writing the trace\n",
        "SYM <filename> - load symbols\n",
        "SYM [-] - count / forget the symbols\n",
    };
    // The fixed lines use put() so their text is not taken as a format. The line after them does
    // go through print(), which is why its percent sign is doubled.
    for (const char* line : lines) put(line);
    print("<value> - hexa, decimal(%%d), ascii('a')\n");
    put("<value> - <symbol>, <symbol>+<value>, <symbol>-<value>\n");
    put("<condition> - <operand> {==,!=,<,<=,>,>=} <operand>, joined with && || ( )\n");
    put("<operand> - register, flag ZF CF SF PF HF NF, <value>, (<operand>) byte, w(<operand>) word,\n");
    put("            VAL (the value accessed), operands joined with + -\n");
}

}  // namespace

// For callers without a symbol table: symbol names are not looked up, and a null token counts as
// 0.
uint32_t parse_value(const char* token) { return token ? parse_text(token) : 0; }

std::string symbol_file_problems(const SymbolTable::LoadReport& r, const std::string& shown) {
    if (!r.opened) return "can't open " + shown + (r.problem.empty() ? "" : " (" + r.problem + ")") + "\n";
    std::string text;
    constexpr size_t listed = 10;
    for (size_t i = 0; i < r.bad_lines.size() && i < listed; ++i)
        text += shown + ": line " + std::to_string(r.bad_lines[i]) + " is not a symbol\n";
    if (r.bad_lines.size() > listed)
        text += shown + ": " + std::to_string(r.bad_lines.size() - listed) + " more lines are not symbols\n";
    return text;
}

std::string load_symbol_file(SymbolTable& symbols, const std::string& path, const std::string& shown) {
    SymbolTable::LoadReport r = symbols.load(path);
    std::string text = symbol_file_problems(r, shown);
    // The count appears only if the file was opened; otherwise the text is just the reason.
    return r.opened ? text + std::to_string(r.loaded) + " symbols loaded\n" : text;
}

DebugTarget* console_cpu(Scheduler* scheduler, int cpu_index) {
    if (!scheduler || cpu_index < 0 || cpu_index >= scheduler->cpu_count) return nullptr;
    Processor* cpu = scheduler->cpu_table[cpu_index].device;
    return cpu ? cpu->debug_target() : nullptr;
}

void console_thread(ConsoleLink* link) {
    link->running = 1;
    // A reader that went away must not end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    DebugTarget* cpu = console_cpu(link->scheduler, link->cpu_index);
    DEBUGGER* dbg = cpu ? dynamic_cast<DEBUGGER*>(cpu->get_debugger()) : nullptr;
    if (dbg && link->channel) {
        // Attach: the CPU stops after its next instruction (at once when the
        // host held it already).
        dbg->free_running = 0;
        dbg->console_attached = 1;
        while (!dbg->cpu_held && !link->quit_request) dbg->wait_for_hold(std::chrono::milliseconds(poll_ms));
        if (dbg->cpu_held) {
            Console console(*link, cpu, dbg);
            console.run();
        }
        // Detach: console_attached first, so a CPU waiting for the console
        // continues at once with the real devices; no hold or hit is left over
        // for the next session.
        dbg->console_attached = 0;
        dbg->free_running = 0;
        dbg->cpu_held = 0;
        dbg->hold_requested = 0;
        dbg->clear_hits();
        dbg->wake();
    }
    link->channel.reset();
    link->running = 0;
}

ConsoleHost::ConsoleHost(FRONTEND& f) : frontend(f) {}

// A std::thread that is still joinable when destroyed ends the process, so the console is stopped
// and joined first.
ConsoleHost::~ConsoleHost() { stop_console(); }

bool ConsoleHost::start_console(int cpu_index, bool hold_first) {
    if (debugger_active) {
        // A console that was quit but not yet closed by the host is closed now.
        if (link.cpu_index == cpu_index && link.running) return true;
        stop_console();
    }
    if (cpu_index != 0) return false;
    DebugTarget* cpu = console_cpu(&frontend.scheduler(), cpu_index);
    DEBUGGER* dbg = cpu ? dynamic_cast<DEBUGGER*>(cpu->get_debugger()) : nullptr;
    if (!dbg) return false;

    std::string error;
    std::unique_ptr<ConsoleChannel> channel = open_channel ? open_channel(&error) : nullptr;
    if (!channel) {
        frontend.show_status("Debugger: %s", error.empty() ? "no console" : error.c_str());
        return false;
    }
    link.frontend = &frontend;
    link.input = &frontend.input();
    link.machine = &frontend.devices();
    link.scheduler = &frontend.scheduler();
    link.cpu_index = 0;
    link.quit_request = 0;
    link.close_posted = 0;
    link.escape_pressed = 0;
    link.reading = 0;
    link.posted_line.clear();
    link.host_stop = &stop_requested;
    link.channel = std::move(channel);
    if (hold_first) {
        // Stop before the first instruction: the CPU turns the request into
        // cpu_held at its next instruction boundary, after its own checks.
        dbg->free_running = 0;
        dbg->hold_requested = 1;
        dbg->console_attached = 1;
    }
    link.running = 1;  // the thread sets it too; set here so a quick restart sees it
    try {
        thread = std::thread(console_thread, &link);
    } catch (const std::system_error&) {
        link.running = 0;
        if (hold_first) dbg->console_attached = dbg->hold_requested = 0;
        link.channel.reset();
        return false;
    }
    frontend.stop_sound_recording();
    frontend.video().stop_video_recording();
    debugger_active = true;
    return true;
}

bool ConsoleHost::post_command(const std::string& line) {
    // One line can wait at a time. It is refused while another is waiting or no console runs, and
    // the caller learns this from the result. An accepted line runs once the prompt is reached
    // with nothing typed.
    if (!debugger_active || !link.running) return false;
    std::lock_guard<std::mutex> lock(link.posted_mutex);
    if (!link.posted_line.empty()) return false;
    link.posted_line = line;
    return true;
}

bool ConsoleHost::at_prompt() {
    if (!debugger_active || !link.running) return false;
    // Both under the lock the console takes a posted line with.
    std::lock_guard<std::mutex> lock(link.posted_mutex);
    return link.reading && link.posted_line.empty();
}

bool ConsoleHost::load_symbols(const std::string& path, std::string* problems) {
    DebugTarget* cpu = console_cpu(&frontend.scheduler(), 0);
    DEBUGGER* dbg = cpu ? dynamic_cast<DEBUGGER*>(cpu->get_debugger()) : nullptr;
    if (!dbg) return false;
    SymbolTable::LoadReport r = dbg->symbols.load(path);
    if (problems) *problems = r.opened ? symbol_file_problems(r, path) : r.problem;
    return r.opened;
}

void ConsoleHost::stop_console() {
    // Makes repeated calls harmless, which the destructor and start_console() rely on.
    if (!debugger_active) return;
    // Also before the thread set `running`: it sees the request at once.
    link.quit_request = 1;
    if (thread.joinable()) thread.join();
    // Cleared after the join, when the thread can no longer set it, so a Q from the ended session
    // is not left over for the host.
    link.close_posted = 0;
    debugger_active = false;
}
