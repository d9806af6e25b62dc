// The host side of the console on a FRONTEND: opening stops the recordings,
// Q comes back as a close request, destruction joins the thread, and a
// console that cannot open leaves everything running.
#include <fstream>
#include <iterator>

#include "app/debug_views.h"
#include "app/frontend.h"
#include "console_fixture.h"

namespace {

class ProbeMachine : public MachineLink {
public:
    explicit ProbeMachine(HostLink* host) {
        new DEVICE(host, &list);
        event = new Scheduler(host, &list);
        auto* ram = new ProbeRam(host, &list);
        auto* ports = new ProbePorts(host, &list);
        cpu = new Z80(host, &list);
        dbg = new DEBUGGER(host, &list);
        cpu->memory_bus = ram;
        cpu->io_bus = ports;
        cpu->debugger = dbg;
        event->cpu_table[0] = {cpu, 3579545, 0, 0};
        event->cpu_count = 1;
        list.init_devices();
        std::ifstream f(std::string(KAVTRO_Z80_DIR) + "/console_probe.bin", std::ios::binary);
        std::vector<char> program((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::memcpy(ram->bytes, program.data(), std::min(program.size(), sizeof ram->bytes));
    }
    DeviceList& devices() override { return list; }
    Scheduler& scheduler() override { return *event; }
    void init_machine_sound(uint32_t rate, uint32_t half) override { event->init_mixer(rate, half); }
    CartInsert load_cartridge(int, const std::string&, CartType) override { return {}; }
    void eject_cartridge(int) override {}
    bool cartridge_inserted(int) override { return false; }
    bool tape_loaded() override { return false; }
    void unload_tape() override {}
    bool open_tape(const std::string&, bool) override { return false; }
    MachineChips inspect() override { return {cpu, dbg}; }

private:
    DeviceList list;
    Scheduler* event = nullptr;
    Z80* cpu = nullptr;
    DEBUGGER* dbg = nullptr;
};

// The channel the console host opens: a pipe the test writes commands into.
int script_read_fd = -1, output_write_fd = -1;

std::unique_ptr<ConsoleChannel> pipe_channel(std::string*) {
    return std::make_unique<ConsoleChannel>(ConsoleChannel::Kind::lines, script_read_fd, output_write_fd, true);
}

std::unique_ptr<ConsoleChannel> no_channel(std::string* error) {
    *error = "no terminal";
    return nullptr;
}

struct ConsoleHostTest : ::testing::Test {
    int script[2] = {-1, -1}, output[2] = {-1, -1};
    std::string dir = std::string(KAVTRO_BINARY_DIR) + "/";
    std::unique_ptr<FRONTEND> fe;
    ConsoleHost* console = nullptr;

    ConsoleHostTest() {
        EXPECT_EQ(pipe(script), 0);
        EXPECT_EQ(pipe(output), 0);
        script_read_fd = script[0];
        output_write_fd = output[1];
        HostParts parts;
        parts.machine = [](FRONTEND& f) { return std::make_unique<ProbeMachine>(&f); };
        parts.debugger = [this](FRONTEND& f) {
            auto host = std::make_unique<ConsoleHost>(f);
            console = host.get();
            console->open_channel = &pipe_channel;
            return std::unique_ptr<DebuggerLink>(std::move(host));
        };
        fe = std::make_unique<FRONTEND>(dir, parts);
    }
    ~ConsoleHostTest() override {
        fe.reset();
        close(script[1]);
        close(output[0]);
    }
    // Everything the console wrote; the channel is closed once the thread ended.
    std::string output_text() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

}  // namespace

TEST_F(ConsoleHostTest, OpensStoppingRecordingsAndClosesOnQ) {
    ASSERT_TRUE(fe->start_sound_recording(dir + "console_host_test.wav"));
    const char commands[] = "R PC 2345\nR\nQ\n";
    ASSERT_EQ(write(script[1], commands, sizeof commands - 1), static_cast<ssize_t>(sizeof commands - 1));
    ASSERT_TRUE(console->start_console(0, true));
    EXPECT_TRUE(console->console_running());
    EXPECT_FALSE(fe->sound_recording());
    EXPECT_TRUE(console->start_console(0));  // already open

    // The frames block while the console holds the CPU; Q lets them go on
    // and comes back as the host's close request.
    int frames = 0;
    while (!console->take_close_request() && frames < 600) frames += fe->run_frame();
    EXPECT_LT(frames, 600);
    console->stop_console();
    EXPECT_FALSE(console->console_running());
    std::string text = output_text();
    EXPECT_NE(text.find("breaked at 00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PC = 2345\n"), std::string::npos) << text;

    // The machine runs on from where the console left it: 0x2345 holds RET.
    auto* cpu = console_cpu(&fe->scheduler(), 0);
    ASSERT_NE(cpu, nullptr);
    EXPECT_NE(cpu->get_pc(), 0x2345u);
    std::remove((dir + "console_host_test.wav").c_str());
}

TEST_F(ConsoleHostTest, DestructionJoinsAConsoleThatWaitsToAttach) {
    // Opened from the menu, the console waits for the CPU's next
    // instruction; no frame runs, and the window closes.
    ASSERT_TRUE(console->start_console(0));
    fe.reset();
    EXPECT_EQ(output_text(), "");  // the channel was closed: read saw its end
}

TEST_F(ConsoleHostTest, AConsoleThatCannotOpenLeavesTheRecordingRunning) {
    ASSERT_TRUE(fe->start_sound_recording(dir + "console_host_test2.wav"));
    EXPECT_FALSE(console->start_console(1));  // only the main CPU is served
    EXPECT_FALSE(console->console_running());
    console->open_channel = &no_channel;
    EXPECT_FALSE(console->start_console(0));
    EXPECT_FALSE(console->console_running());
    EXPECT_TRUE(fe->sound_recording());
    EXPECT_STREQ(fe->status_text, "Debugger: no terminal");
    fe->stop_sound_recording();
    std::remove((dir + "console_host_test2.wav").c_str());
    close(script[0]);
    close(output[1]);
}

// The Debug windows' buttons, pressed from the CPU's wait as the desktop's
// held UI does: each becomes the console command it stands for.
TEST_F(ConsoleHostTest, WindowButtonsRunAsConsoleCommands) {
    const char commands[] = "BP 0D ((4000) == 0)\nWBP 4001\n";
    ASSERT_EQ(write(script[1], commands, sizeof commands - 1), static_cast<ssize_t>(sizeof commands - 1));
    DebugInspector in(*fe, console);
    EXPECT_EQ(in.run_state(), DebugInspector::RunState::running);
    ASSERT_TRUE(console->start_console(0, true));

    int stage = 0, held_ticks = 0;
    uint32_t pc_before = 0;
    Z80* cpu = dynamic_cast<Z80*>(console_cpu(&fe->scheduler(), 0));
    ASSERT_NE(cpu, nullptr);
    std::vector<DebugInspector::BreakpointRow> rows;
    fe->set_cpu_held_hook([&] {
        ++held_ticks;
        if (in.run_state() != DebugInspector::RunState::held) return;
        rows = in.breakpoints();
        switch (stage) {
        case 0:  // both breakpoints typed: disable the execution one
            if (rows.size() == 2 && in.set_breakpoint_enabled(rows[0], false)) stage = 1;
            break;
        case 1:
            if (!rows[0].enabled) {
                EXPECT_EQ(rows[0].kind, 'B');
                EXPECT_EQ(rows[0].address, 0x0Du);
                EXPECT_EQ(rows[0].condition, "((4000) == 0)");
                EXPECT_EQ(rows[1].kind, 'W');
                EXPECT_TRUE(in.remove_breakpoint(rows[1]));
                stage = 2;
            }
            break;
        case 2:
            if (rows.size() == 1) {
                pc_before = cpu->PC;
                EXPECT_TRUE(in.step());
                EXPECT_FALSE(in.step());  // one line waits at a time
                stage = 3;
            }
            break;
        case 3:  // T ran LD SP: on to the CALL, and over it
            EXPECT_EQ(pc_before, 0u);
            EXPECT_EQ(cpu->PC, 3u);
            cpu->PC = 0x0F;
            EXPECT_TRUE(in.step_over());
            stage = 4;
            break;
        case 4:
            EXPECT_EQ(cpu->PC, 0x12u);
            EXPECT_TRUE(in.run());
            stage = 5;
            break;
        case 6:  // stopped by Pause; Q lets the frame go on
            EXPECT_EQ(write(script[1], "Q\n", 2), 2);
            stage = 7;
            break;
        default: break;
        }
    });
    int frames = 0;
    while (stage < 7 && frames < 600) {
        frames += fe->run_frame();
        if (stage == 5) {
            EXPECT_EQ(in.run_state(), DebugInspector::RunState::running);
            EXPECT_TRUE(in.pause());
            stage = 6;
        }
    }
    EXPECT_EQ(stage, 7);
    EXPECT_GT(held_ticks, 0);
    fe->set_cpu_held_hook(nullptr);
    while (!console->take_close_request() && frames < 1200) frames += fe->run_frame();
    console->stop_console();
    std::string text = output_text();
    for (const char* line : {"- BD 1\n", "- WBC 1\n", "- T\n", "- P\n", "- G\n", "esc key was pressed"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    EXPECT_EQ(in.run_state(), DebugInspector::RunState::running);
    EXPECT_FALSE(in.step());  // no console
}
