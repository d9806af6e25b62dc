// Events of the window: the desktop program runs in this process on SDL's
// dummy video driver and receives the drop and key events the window would.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/config_file.h"
#include "host/desktop_app.h"

namespace {

namespace fs = std::filesystem;

std::string window_title_at_close;
// Set by the first event through the queue: SDL is up, its queue may be used
// from another thread (this orders SDL's start-up before the pushes).
std::atomic<bool> sdl_running{false};

// The window is hidden on the way out, while its caption still shows the
// last status message; called on the main thread.
int catch_caption(void*, SDL_Event* e) {
    sdl_running.store(true, std::memory_order_release);
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_HIDDEN)
        if (SDL_Window* w = SDL_GetWindowFromID(e->window.windowID)) window_title_at_close = SDL_GetWindowTitle(w);
    return 1;
}

void push(SDL_Event e) {
    // The queue exists once the program has started SDL; a program that
    // never starts fails the test rather than stalling it.
    for (int tries = 0; !sdl_running.load(std::memory_order_acquire) || SDL_PushEvent(&e) < 0; ++tries) {
        if (tries == 2000) {
            if (e.type >= SDL_DROPFILE && e.type <= SDL_DROPCOMPLETE) SDL_free(e.drop.file);
            ADD_FAILURE() << "the event queue never opened";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SDL_Event key_down(SDL_Scancode code, Uint16 mod) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    return e;
}

class DesktopEventsTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string tmpl = (fs::temp_directory_path() / "kavtro-drop-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
        std::ofstream(dir + "GAME.Rom", std::ios::binary) << std::string(16384, '\xC9');
        std::ofstream(dir + "song.CAS", std::ios::binary) << std::string(256, '\x40');
        std::ofstream(dir + "notes.txt") << "text";
        window_title_at_close.clear();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    SDL_Event drop(Uint32 type, const std::string& name = "") {
        SDL_Event e{};
        e.type = type;
        e.drop.file = name.empty() ? nullptr : SDL_strdup((dir + name).c_str());
        return e;
    }

    // Runs the program; `events` are pushed once it polls, and the window is
    // closed once they were handled (and, with `caption`, once the caption
    // has had time to show the status: it is renewed once a second).
    void run_with(const std::vector<SDL_Event>& events, bool caption = false, CommandLine cl = {},
                  int expected_rc = exit_ok) {
        sdl_running = false;  // each run starts SDL anew
        std::thread pusher([&] {
            // First the program's own start-up command (the saved screen
            // mode), which runs after the first events it polls.
            SDL_Event first{};
            first.type = SDL_USEREVENT;
            push(first);
            while (SDL_HasEvent(SDL_USEREVENT)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (const SDL_Event& e : events) push(e);
            while (SDL_HasEvents(SDL_DROPFILE, SDL_DROPCOMPLETE) || SDL_HasEvents(SDL_KEYDOWN, SDL_KEYUP))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (caption) std::this_thread::sleep_for(std::chrono::milliseconds(1800));
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            push(quit);
        });
        SDL_AddEventWatch(catch_caption, nullptr);
        int rc = run_desktop(cl, dir);
        pusher.join();
        SDL_DelEventWatch(catch_caption, nullptr);
        EXPECT_EQ(rc, expected_rc);
    }

    // The settings the last run saved.
    HostConfig saved() const {
        HostConfig config;
        MachineSettings machine;
        EXPECT_EQ(read_settings(dir, config, machine), ConfigStatus::loaded);
        return config;
    }

    std::string dir;
};

TEST_F(DesktopEventsTest, OneFileOpensByItsExtension) {
    run_with({drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, "GAME.Rom"), drop(SDL_DROPCOMPLETE)}, true);
    EXPECT_EQ(saved().RecentCart[0][0], dir + "GAME.Rom");
    EXPECT_EQ(saved().InitialCartDir, dir);
    EXPECT_NE(window_title_at_close.find("Cart1: " + dir + "GAME.Rom"), std::string::npos) << window_title_at_close;

    run_with({drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, "song.CAS"), drop(SDL_DROPCOMPLETE)}, true);
    EXPECT_EQ(saved().RecentTape[0], dir + "song.CAS");
    EXPECT_NE(window_title_at_close.find("CMT: " + dir + "song.CAS"), std::string::npos) << window_title_at_close;
}

TEST_F(DesktopEventsTest, SeveralFilesOrAnotherTypeAreIgnored) {
    for (const auto& events : std::vector<std::vector<SDL_Event>>{
             {drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, "GAME.Rom"), drop(SDL_DROPFILE, "song.CAS"),
              drop(SDL_DROPCOMPLETE)},
             {drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, "notes.txt"), drop(SDL_DROPCOMPLETE)},
             // Dragged text is no file.
             {drop(SDL_DROPBEGIN), drop(SDL_DROPTEXT, "GAME.Rom"), drop(SDL_DROPCOMPLETE)},
         }) {
        run_with(events);
        EXPECT_TRUE(saved().RecentCart[0][0].empty());
        EXPECT_TRUE(saved().RecentTape[0].empty());
        EXPECT_EQ(window_title_at_close.find("Cart1"), std::string::npos) << window_title_at_close;
        EXPECT_EQ(window_title_at_close.find("CMT"), std::string::npos) << window_title_at_close;
    }
}

// The accelerator is Alt with virtual key 13, which both Enter keys send.
TEST_F(DesktopEventsTest, AltWithEitherEnterKeyTogglesFullScreen) {
    for (SDL_Scancode enter : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
        fs::remove(dir + "kavtro.ini");
        run_with({key_down(enter, KMOD_LALT)});
        EXPECT_GE(saved().WindowMode, 8) << "scan code " << enter;  // the desktop's mode
        // Started in full screen as saved, back to the window.
        run_with({key_down(enter, KMOD_RALT)});
        EXPECT_EQ(saved().WindowMode, 0) << "scan code " << enter;
    }
    // Enter alone is a key of the machine.
    fs::remove(dir + "kavtro.ini");
    run_with({key_down(SDL_SCANCODE_KP_ENTER, KMOD_NONE)});
    EXPECT_EQ(saved().WindowMode, 0);
}

// F11 saves "quick.kst" in the data directory, F12 loads it back; the
// command line's --save-state writes its file when the window closes.
TEST_F(DesktopEventsTest, QuickSaveAndLoadKeysAndTheStateOptions) {
    CommandLine cl;
    cl.save_state = dir + "end.kst";
    run_with({key_down(SDL_SCANCODE_F11, KMOD_NONE)}, true, cl);
    EXPECT_TRUE(fs::exists(dir + "quick.kst"));
    EXPECT_TRUE(fs::exists(dir + "end.kst"));
    EXPECT_NE(window_title_at_close.find("State: saved quick.kst"), std::string::npos) << window_title_at_close;

    cl = {};
    cl.load_state = dir + "end.kst";
    run_with({key_down(SDL_SCANCODE_F12, KMOD_NONE)}, true, cl);
    EXPECT_NE(window_title_at_close.find("State: loaded quick.kst"), std::string::npos) << window_title_at_close;

    // A state that cannot be loaded ends the program with exit code 1.
    std::ofstream(dir + "bad.kst") << "not a state";
    cl.load_state = dir + "bad.kst";
    EXPECT_EQ(run_desktop(cl, dir), exit_cannot_open);
}

}  // namespace
