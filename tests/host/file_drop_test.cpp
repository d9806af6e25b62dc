// Files dropped on the window: the desktop program runs in this process on
// SDL's dummy video driver and receives the drop events the window would.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/command_line.h"
#include "framework/host_config.h"
#include "host/desktop_app.h"

namespace {

namespace fs = std::filesystem;

std::string window_title_at_close;

// The window is hidden on the way out, while its caption still shows the
// last status message; called on the main thread.
int catch_caption(void*, SDL_Event* e)
{
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_HIDDEN)
        if (SDL_Window* w = SDL_GetWindowFromID(e->window.windowID))
            window_title_at_close = SDL_GetWindowTitle(w);
    return 1;
}

void push(Uint32 type, const std::string& file = "")
{
    SDL_Event e{};
    e.type = type;
    e.drop.file = file.empty() ? nullptr : SDL_strdup(file.c_str());
    // The queue exists once the program has started SDL; a program that
    // never starts fails the test rather than stalling it.
    for (int tries = 0; SDL_PushEvent(&e) < 0; ++tries) {
        if (tries == 2000) {
            SDL_free(e.drop.file);
            ADD_FAILURE() << "the event queue never opened";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class FileDropTest : public testing::Test {
protected:
    void SetUp() override
    {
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
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the program; `events` are pushed once it polls, and the window is
    // closed once they were handled (and, with `caption`, once the caption
    // has had time to show the status: it is renewed once a second).
    void run_with(const std::vector<std::pair<Uint32, std::string>>& events, bool caption = false)
    {
        std::thread pusher([&] {
            for (const auto& [type, file] : events)
                push(type, file.empty() ? "" : dir + file);
            while (SDL_HasEvents(SDL_DROPFILE, SDL_DROPCOMPLETE))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (caption)
                std::this_thread::sleep_for(std::chrono::milliseconds(1800));
            push(SDL_QUIT);
        });
        SDL_AddEventWatch(catch_caption, nullptr);
        CommandLine cl;
        int rc = run_desktop(cl, dir);
        pusher.join();
        SDL_DelEventWatch(catch_caption, nullptr);
        EXPECT_EQ(rc, exit_ok);
    }

    std::string dir;
};

TEST_F(FileDropTest, OneFileOpensByItsExtension)
{
    run_with({{SDL_DROPBEGIN, ""}, {SDL_DROPFILE, "GAME.Rom"}, {SDL_DROPCOMPLETE, ""}}, true);
    EXPECT_EQ(host_config.RecentCart[0][0], dir + "GAME.Rom");
    EXPECT_EQ(host_config.InitialCartDir, dir);
    EXPECT_NE(window_title_at_close.find("Cart1: " + dir + "GAME.Rom"), std::string::npos)
        << window_title_at_close;

    run_with({{SDL_DROPBEGIN, ""}, {SDL_DROPFILE, "song.CAS"}, {SDL_DROPCOMPLETE, ""}}, true);
    EXPECT_EQ(host_config.RecentTape[0], dir + "song.CAS");
    EXPECT_NE(window_title_at_close.find("CMT: " + dir + "song.CAS"), std::string::npos) << window_title_at_close;
}

TEST_F(FileDropTest, SeveralFilesOrAnotherTypeAreIgnored)
{
    for (const auto& events : std::vector<std::vector<std::pair<Uint32, std::string>>>{
             {{SDL_DROPBEGIN, ""}, {SDL_DROPFILE, "GAME.Rom"}, {SDL_DROPFILE, "song.CAS"}, {SDL_DROPCOMPLETE, ""}},
             {{SDL_DROPBEGIN, ""}, {SDL_DROPFILE, "notes.txt"}, {SDL_DROPCOMPLETE, ""}},
             // Dragged text is no file.
             {{SDL_DROPBEGIN, ""}, {SDL_DROPTEXT, "GAME.Rom"}, {SDL_DROPCOMPLETE, ""}},
         }) {
        run_with(events);
        EXPECT_TRUE(host_config.RecentCart[0][0].empty());
        EXPECT_TRUE(host_config.RecentTape[0].empty());
        EXPECT_EQ(window_title_at_close.find("Cart1"), std::string::npos) << window_title_at_close;
        EXPECT_EQ(window_title_at_close.find("CMT"), std::string::npos) << window_title_at_close;
    }
}

}  // namespace
