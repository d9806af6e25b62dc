/*
 * Drives a real FRONTEND against a fake machine and small logging host parts, then checks the
 * order of calls, the status texts and the recorded files. The fixture hands factories to the
 * front end, which builds the parts and owns them; the fixture keeps only a raw pointer to the
 * machine and the containers that the parts write to. Emulated time moves through run_frame, or
 * through the scheduler directly when sound should pile up undelivered. The machine has a real
 * scheduler and mixer, so the frame and sample counts come from actual emulation timing.
 * Configuration has to be set before the front end is made.
 */
#include "app/frontend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/host_config.h"
#include "frontend_test_util.h"
#include "ground/band_limited.h"
#include "ground/device.h"
#include "ground/scheduler.h"

namespace {

using Log = std::vector<std::string>;

// A processor that takes a whole line per step.
class LineCpu : public DEVICE, public Processor {
public:
    using DEVICE::DEVICE;
    // Returns 228 whatever it is asked for. At 3579545 Hz, with 60 frames of 262 lines a second, a
    // line is about 227.7 cycles, so one step covers it and frames run quickly.
    int32_t execute(int32_t) override { return 228; }
};

// Counts frames and resets; mixes a constant so sound recordings have data.
class Probe : public DEVICE {
public:
    Probe(HostLink* host, DeviceList* list, Scheduler& scheduler_) : DEVICE(host, list), scheduler(scheduler_) {}
    // Without this request on_frame would not be called and the frame count would stay at zero.
    void init_device() override { scheduler.want_frame_events(this); }
    void reset_device() override { resets++; }
    void on_frame() override { frames++; }
    // Whole samples of +1000 and -1000 by turns.
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) override {
        // The positions are fixed point with 32 fraction bits, and both ends are rounded up to
        // whole samples. A range from 1.5 to 3.0 gives first = 2 and end = 3, so only sample 2 is
        // written. As adjoining ranges round their common boundary alike, no sample is mixed twice
        // or left out.
        const uint64_t first = (from + 0xFFFFFFFFu) >> 32, end = (to + 0xFFFFFFFFu) >> 32;
        int32_t* s = synth.samples_at(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
        // The count in made runs on between calls, so the sign keeps alternating across range
        // boundaries. The value is added to the buffer rather than stored, as other devices may
        // mix into the same samples.
        for (uint64_t i = first; i < end; ++i) *s++ += (made++ & 1) ? -1000 : 1000;
    }
    uint64_t made = 0;
    int frames = 0;
    int resets = 0;
    Scheduler& scheduler;
};

class FakeMachine : public MachineLink {
public:
    // Each device is built with the list, the CPU is entered in the scheduler's table and the
    // probe is added as a sound device, all before init_devices runs. That call reaches
    // Probe::init_device, which needs the scheduler to exist already.
    FakeMachine(HostLink* host, Log& log_) : log(log_) {
        new DEVICE(host, &list);
        event = new Scheduler(host, &list);
        auto* cpu = new LineCpu(host, &list);
        probe = new Probe(host, &list, *event);
        event->cpu_table[0] = {cpu, 3579545, 0, 0};
        event->cpu_count = 1;
        event->add_sound_device(probe);
        list.init_devices();
        log.push_back("machine");
    }
    // The log belongs to the fixture and outlives the machine, so this entry can still be read
    // after the front end is gone.
    ~FakeMachine() override { log.push_back("machine released"); }
    DeviceList& devices() override { return list; }
    Scheduler& scheduler() override { return *event; }
    void init_machine_sound(uint32_t rate, uint32_t half) override {
        event->init_mixer(rate, half);
        log.push_back("sound set-up " + std::to_string(rate) + " " + std::to_string(half));
    }
    // "bad" cannot be opened, "huge" is too large; auto_detect maps as bank16.
    CartInsert load_cartridge(int slot, const std::string& path, CartType type) override {
        // Both failures return before the slot is touched, so its earlier path and type stay. On
        // success the type asked for is recorded, while the result reports the mapped type; that
        // difference lets tests tell a detected type from a chosen one. No reset happens here.
        if (path.find("bad") != std::string::npos) return {CartLoad::cannot_open, CartType::flat};
        if (path.find("huge") != std::string::npos) return {CartLoad::too_large, CartType::flat};
        cart[slot] = path;
        cart_type[slot] = type;
        return {CartLoad::loaded, type == CartType::auto_detect ? CartType::bank16 : type};
    }
    void eject_cartridge(int slot) override {
        cart[slot].clear();
        // Ejecting resets all devices here, even if the slot was already empty, which adds one to
        // the probe's count.
        list.reset_devices();
    }
    bool cartridge_inserted(int slot) override { return !cart[slot].empty(); }
    bool tape_loaded() override { return !tape.empty(); }
    void unload_tape() override {
        tape.clear();
        unloads++;
    }
    bool open_tape(const std::string& path, bool play) override {
        // Attempts are recorded before the outcome is known, so failed opens count as well. A
        // failure leaves the tape member as it was.
        opens.push_back((play ? "play " : "rec ") + path);
        if (path.find("bad") != std::string::npos) return false;
        tape = path;
        return true;
    }
    Picture picture() override { return {pixels.data()}; }

    Log& log;
    DeviceList list;
    Scheduler* event;
    Probe* probe;
    std::string cart[2];
    CartType cart_type[2] = {CartType::flat, CartType::flat};  // the type asked for at the last load
    std::string tape;
    Log opens;
    int unloads = 0;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(picture_width * picture_height);
};

// Sound that fetches a half every call (a device that always wants data).
class GreedySound : public HostSound {
public:
    GreedySound(FRONTEND& f, Log& log_) : fe(f), log(log_) { log.push_back("sound"); }
    // Each call takes a full half, so the front end has to run as many frames as that half needs.
    // The number run is passed back, which lets run_frame skip running another one itself.
    int32_t stream_sound() override { return fe.fetch_sound_half().frames_run; }
    void release_sound_output() override { log.push_back("sound released"); }
    void silence_sound() override { log.push_back("sound silenced"); }
    FRONTEND& fe;
    Log& log;
};

class LoggingScreen : public HostScreen {
public:
    LoggingScreen(Log& log_, std::vector<const uint32_t*>& shown_) : log(log_), shown(shown_) {
        log.push_back("screen");
    }
    bool present_picture(const Picture& p) override {
        // Keeps the pointer and not the pixels, so tests can check that the picture arrives
        // without being copied. It is valid only while the machine lives.
        shown.push_back(p.pixels);
        return true;
    }
    void release_screen() override { log.push_back("screen released"); }
    Log& log;
    std::vector<const uint32_t*>& shown;
};

class LoggingDebugger : public DebuggerLink {
public:
    // Logs nothing on construction, unlike the input, screen and sound parts, so the debugger does
    // not appear in the expected construction order.
    explicit LoggingDebugger(Log& log_) : log(log_) {}
    void stop_console() override { log.push_back("console stopped"); }
    Log& log;
};

// Counts the frames the front end tells the video clock about.
class FrameCountingVideo : public VideoRecorder {
public:
    explicit FrameCountingVideo(int32_t& frames_) : frames(frames_) {}
    void frames_run(int32_t n) override { frames += n; }
    int32_t& frames;
};

class LoggingInput : public InputBackend {
public:
    explicit LoggingInput(Log& log_) : log(log_) { log.push_back("input"); }
    Log& log;
};

class FrontendTest : public ::testing::Test {
protected:
    // Builds a front end from the fixture's current config. Without greedy_sound the sound factory
    // stays empty and the front end runs headless. The factories capture the fixture, which
    // therefore has to outlive the returned object.
    std::unique_ptr<FRONTEND> make(bool greedy_sound = false) {
        HostParts parts;
        parts.config = &config;
        parts.machine = [this](FRONTEND& f) {
            auto m = std::make_unique<FakeMachine>(&f, log);
            // The raw pointer is taken before ownership passes to the front end. It dangles once
            // that front end is destroyed, and a second make overwrites it.
            machine = m.get();
            return m;
        };
        parts.input = [this](FRONTEND&) { return std::make_unique<LoggingInput>(log); };
        parts.screen = [this](FRONTEND&) { return std::make_unique<LoggingScreen>(log, shown); };
        if (greedy_sound) parts.sound = [this](FRONTEND& f) { return std::make_unique<GreedySound>(f, log); };
        parts.debugger = [this](FRONTEND&) { return std::make_unique<LoggingDebugger>(log); };
        parts.video = [this](FRONTEND&) { return std::make_unique<FrameCountingVideo>(video_frames); };
        auto fe = std::make_unique<FRONTEND>(dir.path(), parts);
        return fe;
    }

    ScratchDir dir;
    // The front end also writes corrected values back here, so a test can read what would be
    // saved.
    HostConfig config;
    Log log;
    std::vector<const uint32_t*> shown;
    FakeMachine* machine = nullptr;
    int32_t video_frames = 0;
};

TEST_F(FrontendTest, ConstructionOrderAndDestructionOrder) {
    auto fe = make(true);
    EXPECT_EQ(log, (Log{"machine", "input", "screen", "sound", "sound set-up 48000 4800"}));
    EXPECT_EQ(machine->probe->resets, 1) << "every device reset once, after the sound set-up";
    EXPECT_EQ(fe->program_dir, dir.path());
    EXPECT_EQ(fe->status_caption_updates(), 0);
    log.clear();
    fe.reset();
    // The machine goes last because releasing the sound can still need its mixer, as the headless
    // recording test relies on.
    EXPECT_EQ(log, (Log{"console stopped", "screen released", "sound released", "machine released"}));
}

TEST_F(FrontendTest, PresentingShowsTheMachinesPictureOnTheScreen) {
    auto fe = make();
    EXPECT_EQ(fe->picture().pixels, machine->pixels.data());
    EXPECT_EQ(fe->present_frame(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], machine->pixels.data());
}

TEST_F(FrontendTest, ProgramDirGetsItsSeparator) {
    HostParts parts;
    parts.machine = [this](FRONTEND& f) { return std::make_unique<FakeMachine>(&f, log); };
    // Drops the last character of the scratch path, its separator, which the front end must add
    // again. Only the machine factory is set here, so the other parts have to be optional.
    std::string bare = dir.path().substr(0, dir.path().size() - 1);
    FRONTEND fe(bare, parts);
    EXPECT_EQ(fe.program_dir, dir.path());
}

TEST_F(FrontendTest, SoundRateAndHalfLengthWithRangeCorrections) {
    struct Case {
        int32_t frequency, latency;
        int32_t rate, half;
        int32_t saved_frequency, saved_latency;
    } cases[] = {
        {6, 1, 48000, 4800, 6, 1},   {3, 3, 11025, 3308, 3, 3}, {12, 1, 48000, 4800, 6, 1}, {9, 7, 48000, 4800, 6, 1},
        {-1, -1, 48000, 4800, 6, 1}, {0, 0, 2000, 100, 0, 0},   {7, 4, 96000, 38400, 7, 4}, {4, 2, 22050, 4410, 4, 2},
    };
    for (const Case& c : cases) {
        config.Frequency = c.frequency;
        config.Latency = c.latency;
        log.clear();
        auto fe = make();
        EXPECT_EQ(fe->sample_rate(), c.rate) << c.frequency;
        EXPECT_EQ(fe->half_frames(), c.half) << c.frequency << "/" << c.latency;
        EXPECT_EQ(config.Frequency, c.saved_frequency);
        EXPECT_EQ(config.Latency, c.saved_latency);
        // The mixer's buffer has to match the half length, or the host would fetch a different
        // amount than the scheduler mixes.
        EXPECT_EQ(fe->scheduler().buffer_samples, static_cast<uint32_t>(c.half));
    }
}

TEST_F(FrontendTest, RunFrameRunsOneFrameWhenNoSoundIsDue) {
    auto fe = make();
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(fe->run_frame(), 1);
        EXPECT_EQ(machine->probe->frames, i);
    }
    EXPECT_EQ(video_frames, 3);
}

TEST_F(FrontendTest, RunFrameReturnsTheFramesTheSoundStreamingRan) {
    // At 48000 Hz a frame mixes 262 * 3127 / 1024, about 800.07 samples. Three frames give just
    // over 2400, enough for one half.
    config.Latency = 0;  // 2400 frames a half: three emulated frames
    auto fe = make(true);
    // Holds the sound first, so the check below also shows that running a frame ends the hold.
    fe->hold_sound();
    EXPECT_EQ(fe->run_frame(), 3);
    EXPECT_EQ(machine->probe->frames, 3) << "no fourth frame";
    EXPECT_FALSE(fe->sound_is_held());
    EXPECT_EQ(video_frames, 3);
}

TEST_F(FrontendTest, StatusMessagesReplaceAndRestartTheCountdown) {
    auto fe = make();
    fe->show_status("CMT: %s", "a.cas");
    fe->status_second_passed();
    fe->show_status("Cart%d: Ejected", 2);
    EXPECT_STREQ(fe->status_text, "Cart2: Ejected");
    EXPECT_EQ(fe->status_caption_updates(), 4);
    // A path longer than any fixed buffer is cut, never overrun.
    std::string path(5000, 'x');
    fe->show_status("CMT: %s", path.c_str());
    // The text would be 5005 characters long. The expected length is the whole array less its
    // terminating zero, so sizeof relies on status_text being an array and not a pointer.
    EXPECT_EQ(std::strlen(fe->status_text), sizeof fe->status_text - 1);
}

TEST_F(FrontendTest, EchoedStatusMessagesAreOneLineEach) {
    HostParts parts;
    parts.machine = [this](FRONTEND& f) { return std::make_unique<FakeMachine>(&f, log); };
    parts.echo_status = true;
    FRONTEND fe(dir.path(), parts);
    testing::internal::CaptureStderr();
    // The newline in the path has to become a space, or one message would take two lines of the
    // output. Slot 0 is shown as Cart1, since messages count slots from 1.
    fe.insert_cartridge(0, "/c/two\nlines.rom");
    fe.remove_cartridge(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cart1: /c/two lines.rom (bank16, detected)\nCart1: Ejected\n");
    EXPECT_STREQ(fe.status_text, "Cart1: Ejected");
}

TEST_F(FrontendTest, ANewTapeOpensThirtyFramesAfterTheOldOneCloses) {
    auto fe = make();
    ASSERT_TRUE(fe->insert_tape_play("/t/one.cas"));
    EXPECT_STREQ(fe->status_text, "CMT: /t/one.cas");
    EXPECT_EQ(machine->opens, (Log{"play /t/one.cas"}));

    // With a tape already loaded, the call unloads it at once and only schedules the new one. It
    // returns true before the file has been tried, and the status shows the ejection until the
    // open happens.
    ASSERT_TRUE(fe->insert_tape_play("/t/two.cas"));
    EXPECT_STREQ(fe->status_text, "CMT: Ejected");
    EXPECT_EQ(machine->unloads, 1);
    EXPECT_FALSE(machine->tape_loaded());
    EXPECT_EQ(fe->tape_open_countdown(), 30);
    // 29 of the 30 frames pass, leaving one on the countdown. The recording request replaces the
    // file and the mode but keeps that count, so the very next frame opens it.
    for (int i = 0; i < 29; i++) fe->run_frame();
    EXPECT_EQ(machine->opens.size(), 1u);
    // A recording asked for meanwhile takes over the pending open, no extra delay.
    ASSERT_TRUE(fe->insert_tape_record("/t/out.wav"));
    EXPECT_EQ(machine->opens.size(), 1u);
    fe->run_frame();
    EXPECT_EQ(machine->opens, (Log{"play /t/one.cas", "rec /t/out.wav"}));
    EXPECT_STREQ(fe->status_text, "CMT: /t/out.wav");
    EXPECT_EQ(fe->tape_open_countdown(), 0);
    EXPECT_EQ(fe->tape_file(), "/t/out.wav");
    EXPECT_FALSE(fe->tape_open_plays());
}

TEST_F(FrontendTest, EjectDuringTheDelayCancelsThePendingOpen) {
    auto fe = make();
    fe->insert_tape_play("/t/one.cas");
    fe->insert_tape_play("/t/two.cas");
    fe->run_frame();
    fe->eject_tape();
    EXPECT_STREQ(fe->status_text, "CMT: Ejected");
    EXPECT_TRUE(fe->tape_file().empty());
    // 40 frames go well past the 30 of the delay, so an open that was still pending would have
    // shown up in the list.
    for (int i = 0; i < 40; i++) fe->run_frame();
    EXPECT_EQ(machine->opens.size(), 1u);
    EXPECT_FALSE(machine->tape_loaded());
}

TEST_F(FrontendTest, TapesThatCannotBeOpenedSaySo) {
    auto fe = make();
    // Nothing is loaded, so the open is tried at once and its failure is the return value.
    EXPECT_FALSE(fe->insert_tape_play("/t/bad.cas"));
    EXPECT_STREQ(fe->status_text, "CMT: Cannot open /t/bad.cas");
    // The same after the delay.
    fe->insert_tape_play("/t/good.cas");
    // The good tape is loaded now, so this open is delayed. Its failure comes 30 frames later and
    // can be seen only in the status text.
    fe->insert_tape_record("/t/bad.wav");
    for (int i = 0; i < 30; i++) fe->run_frame();
    EXPECT_STREQ(fe->status_text, "CMT: Cannot open /t/bad.wav");
}

TEST_F(FrontendTest, CartridgeCommandsResetAndReport) {
    auto fe = make();
    const int resets = machine->probe->resets;
    EXPECT_TRUE(fe->insert_cartridge(1, "/c/game.rom"));
    EXPECT_EQ(machine->probe->resets, resets + 1);
    EXPECT_STREQ(fe->status_text, "Cart2: /c/game.rom (bank16, detected)");
    EXPECT_EQ(machine->cart[1], "/c/game.rom");

    EXPECT_FALSE(fe->insert_cartridge(0, "/c/bad.rom"));
    EXPECT_STREQ(fe->status_text, "Cart1: Cannot open /c/bad.rom");
    EXPECT_TRUE(machine->cart[0].empty());

    fe->remove_cartridge(1);
    EXPECT_STREQ(fe->status_text, "Cart2: Ejected");
    EXPECT_FALSE(machine->cartridge_inserted(1));
    // One reset was counted after the first insertion; the failed insertion and the removal
    // together add two more.
    EXPECT_EQ(machine->probe->resets, resets + 3);
}

TEST_F(FrontendTest, CartridgeTypeChoiceReinsertsWithAReset) {
    auto fe = make();
    EXPECT_EQ(fe->cartridge_type(0), CartType::auto_detect);
    // The failed load leaves the slot empty, which the next step relies on when it expects a type
    // change without a reset.
    EXPECT_FALSE(fe->insert_cartridge(0, "/c/huge.rom"));
    EXPECT_STREQ(fe->status_text, "Cart1: Cannot open /c/huge.rom (larger than 4 MiB)");

    // An empty slot only keeps the choice.
    int resets = machine->probe->resets;
    fe->set_cartridge_type(0, CartType::bank8);
    EXPECT_EQ(machine->probe->resets, resets);
    EXPECT_TRUE(fe->insert_cartridge(0, "/c/game.rom"));
    EXPECT_EQ(machine->cart_type[0], CartType::bank8);
    // A type chosen by hand is shown without the word "detected", which is added only when
    // auto_detect was asked for.
    EXPECT_STREQ(fe->status_text, "Cart1: /c/game.rom (bank8)");

    resets = machine->probe->resets;
    // The slot is occupied, so the front end loads the same path again with the new type, at the
    // cost of exactly one reset.
    fe->set_cartridge_type(0, CartType::bank8_wave);
    EXPECT_EQ(machine->cart_type[0], CartType::bank8_wave);
    EXPECT_EQ(machine->probe->resets, resets + 1);
    EXPECT_STREQ(fe->status_text, "Cart1: /c/game.rom (bank8-wave)");
    fe->set_cartridge_type(0, CartType::bank8_wave);  // no change, no reload
    EXPECT_EQ(machine->probe->resets, resets + 1);
    // The other slot is untouched.
    EXPECT_EQ(fe->cartridge_type(1), CartType::auto_detect);
    EXPECT_TRUE(machine->cart[1].empty());

    fe->remove_cartridge(0);
    resets = machine->probe->resets;
    // After removal the earlier path must not come back: the new type is stored, but there is no
    // reset and the slot stays empty.
    fe->set_cartridge_type(0, CartType::auto_detect);
    EXPECT_EQ(machine->probe->resets, resets);
    EXPECT_FALSE(machine->cartridge_inserted(0));
}

TEST_F(FrontendTest, SoundRecordingHoldsWhatWasMixedAfterTheCommand) {
    config.Latency = 0;  // halves of 2400 frames
    auto fe = make(true);
    fe->run_frame();                // one half delivered
    // Calling the scheduler directly mixes about 800 frames that the host sound has not fetched.
    // They are older than the recording command and must not reach the file.
    fe->scheduler().drive_frame();  // a frame's worth mixed but not delivered
    const uint32_t before = fe->scheduler().mix_position;
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(fe->start_sound_recording(dir.file("rec.wav")));
    fe->run_frame();
    fe->run_frame();
    fe->stop_sound_recording();
    std::vector<uint8_t> b = read_bytes(dir.file("rec.wav"));
    ASSERT_GE(b.size(), 44u);
    // Two halves of 2400 frames are delivered after the command, less the old frames. With 800 old
    // ones that leaves 4000 frames, or 16000 bytes at 4 bytes each.
    EXPECT_EQ(le32(b, 40), (2 * 2400 - before) * 4);
    EXPECT_EQ(b.size(), 44 + le32(b, 40));
    // The probe's samples, both channels alike.
    EXPECT_NEAR(std::abs(static_cast<int16_t>(le16(b, 44))), 1000, 1);
    EXPECT_EQ(static_cast<int16_t>(le16(b, 46)), static_cast<int16_t>(le16(b, 44)));
}

TEST_F(FrontendTest, SoundMixedBeforeTheRecordingIsSkippedEvenBeyondOneHalf) {
    config.Latency = 0;  // halves of 2400 frames
    auto fe = make(true);
    for (int i = 0; i < 4; i++) fe->scheduler().drive_frame();  // 3200 frames, none delivered
    const uint32_t before = fe->scheduler().mix_position;
    ASSERT_GT(before, 2400u);
    ASSERT_TRUE(fe->start_sound_recording(dir.file("rec.wav")));
    fe->run_frame();  // delivers the first 2400 (all old)
    fe->run_frame();  // the next half: 800 old, then new
    fe->stop_sound_recording();
    std::vector<uint8_t> b = read_bytes(dir.file("rec.wav"));
    ASSERT_GE(b.size(), 44u);
    // With 3200 old frames the first half is skipped whole and 800 more are dropped from the
    // second. That leaves 1600 frames, or 6400 bytes, so the number still to skip has to carry
    // over from one half to the next.
    EXPECT_EQ(le32(b, 40), (2 * 2400 - before) * 4);
}

TEST_F(FrontendTest, HeadlessSoundTakesEverySampleAndRunsOneFramePerCall) {
    auto fe = make();
    ASSERT_TRUE(fe->start_sound_recording(dir.file("all.wav")));
    for (int i = 0; i < 20; i++) ASSERT_EQ(fe->run_frame(), 1);
    // No stop call is made, so destroying the front end must also complete the file and its
    // header.
    fe.reset();  // the sound release drains what the mixer still holds
    std::vector<uint8_t> b = read_bytes(dir.file("all.wav"));
    ASSERT_GE(b.size(), 44u);
    // 48000 Hz at 60 frames per second, 3127/1024 samples a line.
    const uint32_t expected = 20u * 262 * 3127 / 1024;
    EXPECT_EQ(le32(b, 40) / 4, expected);
}

TEST_F(FrontendTest, TheCpuStoppedByTheDebuggerSilencesTheHostSound) {
    auto fe = make(true);
    log.clear();
    // The CPU sees only the HostLink.
    HostLink& link = *fe;
    // Goes through the base class reference, the same way in which an emulated device reaches the
    // host.
    link.silence_sound();
    EXPECT_EQ(log, (Log{"sound silenced"}));
    // A blocking host action silences once until the next frame runs.
    fe->hold_sound();
    fe->hold_sound();
    EXPECT_EQ(log, (Log{"sound silenced", "sound silenced"}));
    // Running a frame ends the hold, so the next hold_sound silences again and makes the third
    // entry.
    fe->run_frame();
    fe->hold_sound();
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(FrontendTest, ScreenshotWritesTheHostPicture) {
    auto fe = make();
    machine->pixels[0] = 0x00F8F8F8;
    ASSERT_TRUE(fe->save_screenshot(dir.file("shot.bmp")));
    std::vector<uint8_t> b = read_bytes(dir.file("shot.bmp"));
    ASSERT_EQ(b.size(), 984326u);
    // Pixel 0 is the picture's top left. Rows are stored bottom up, so it lies behind 453 rows of
    // 542 pixels.
    EXPECT_EQ(le32(b, 54 + 453 * 542 * 4), 0x00F8F8F8u);
    EXPECT_FALSE(fe->save_screenshot(dir.file("no/dir/shot.bmp")));
}

}  // namespace
