// The menu bar on SDL's dummy video driver and its software renderer.
// Pointer events that arrive in one batch are taken in their order, each
// press and release in a frame of its own, at the place it happened.  The
// bar drawn from its texture looks as drawn directly.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include <imgui_internal.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/desktop_ui.h"

namespace {

SDL_Event move_to(int x, int y) {
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event button(bool down, int x, int y) {
    SDL_Event e{};
    e.button.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event key_down(SDL_Scancode code, SDL_Keycode sym) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    return e;
}

SDL_Event key_up(SDL_Scancode code, SDL_Keycode sym) {
    SDL_Event e = key_down(code, sym);
    e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

SDL_Event text_input(const char* text) {
    SDL_Event e{};
    e.text.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

class DesktopUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("ui", 0, 0, 542, 473, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        ui.init(window);
        ui.renderer_created(renderer);
        bar.popups[0].title = "Control";
        bar.popups[0].items = {{1, "Reset"}, {2, "Exit"}};
        for (int i = 1; i < MenuBar::popup_count; ++i) bar.popups[i].title = "Menu" + std::to_string(i);
        // The pointer comes over the window.
        SDL_Event enter{};
        enter.window.type = SDL_WINDOWEVENT;
        enter.window.event = SDL_WINDOWEVENT_ENTER;
        ui.process_event(enter);
    }
    void TearDown() override {
        ui.shutdown();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // Frames until the queue is empty and a few after; the commands chosen.
    std::vector<int32_t> frames(int count) {
        std::vector<int32_t> chosen;
        for (int i = 0; i < count; ++i)
            ui.frame(
                bar, true, [](int) {}, chosen);
        return chosen;
    }

    // The top rows of the window after the UI's drawing (or ImGui's own,
    // drawn directly) over a black backdrop of 19 rows and a grey picture.
    std::vector<uint32_t> top_rows(bool direct, int rows = 24) {
        SDL_SetRenderDrawColor(renderer, 128, 128, 128, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        const SDL_Rect backdrop{0, 0, 542, 19};
        SDL_RenderFillRect(renderer, &backdrop);
        if (direct) ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        else ui.draw(renderer, 19);
        std::vector<uint32_t> pixels(542 * rows);
        const SDL_Rect area{0, 0, 542, rows};
        EXPECT_EQ(SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_RGB888, pixels.data(), 542 * 4), 0);
        return pixels;
    }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    DesktopUi ui;
    MenuBar bar;
};

TEST_F(DesktopUiTest, AClickOnTheTitleThenOnAnItemInOneBatchChoosesTheItem) {
    frames(2);
    // Open "Control" and choose "Exit" (second item, 17 pixels apart below a
    // 19-pixel bar), all before the next frame.
    for (const SDL_Event& e : {move_to(20, 9), button(true, 20, 9), button(false, 20, 9), move_to(30, 50),
                               button(true, 30, 50), button(false, 30, 50)})
        ui.process_event(e);
    EXPECT_TRUE(ui.input_pending());
    const std::vector<int32_t> chosen = frames(6);
    EXPECT_FALSE(ui.input_pending());
    EXPECT_EQ(chosen, std::vector<int32_t>{2});
    EXPECT_FALSE(ui.menu_open());
}

TEST_F(DesktopUiTest, APressAndReleaseTogetherOpenTheMenuOnce) {
    frames(2);
    for (const SDL_Event& e : {move_to(20, 9), button(true, 20, 9), button(false, 20, 9)}) ui.process_event(e);
    frames(4);
    EXPECT_TRUE(ui.menu_open());
    // A second click on the title closes it again.
    for (const SDL_Event& e : {button(true, 20, 9), button(false, 20, 9)}) ui.process_event(e);
    frames(4);
    EXPECT_FALSE(ui.menu_open());
}

TEST_F(DesktopUiTest, TheBarFromItsTextureLooksAsDrawnDirectly) {
    frames(2);
    const std::vector<uint32_t> direct = top_rows(true);
    EXPECT_EQ(top_rows(false), direct);  // drawn into the texture
    EXPECT_EQ(top_rows(false), direct);  // copied from it
    // The bar changes (its menu open): drawn again, here directly.
    for (const SDL_Event& e : {move_to(20, 9), button(true, 20, 9), button(false, 20, 9)}) ui.process_event(e);
    frames(4);
    ASSERT_TRUE(ui.menu_open());
    EXPECT_EQ(top_rows(false, 60), top_rows(true, 60));
    ASSERT_NE(top_rows(false), direct);
    // Closed again, the pointer still on the title (lit): the texture shows
    // the bar as it now is, not as it was first drawn.
    for (const SDL_Event& e : {button(true, 20, 9), button(false, 20, 9)}) ui.process_event(e);
    frames(4);
    ASSERT_FALSE(ui.menu_open());
    const std::vector<uint32_t> lit = top_rows(true);
    ASSERT_NE(lit, direct);
    EXPECT_EQ(top_rows(false), lit);
}

TEST_F(DesktopUiTest, TheBarOverThePictureIsDrawnDirectly) {
    frames(2);
    // Full screen, the bar over a grey picture: its translucent edges show it.
    auto over_grey = [this](bool direct) {
        SDL_SetRenderDrawColor(renderer, 128, 128, 128, 255);
        SDL_RenderClear(renderer);
        if (direct) ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        else ui.draw(renderer, 0);
        std::vector<uint32_t> pixels(542 * 24);
        const SDL_Rect area{0, 0, 542, 24};
        EXPECT_EQ(SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_RGB888, pixels.data(), 542 * 4), 0);
        return pixels;
    };
    ui.draw(renderer, 19);  // the texture made
    EXPECT_EQ(over_grey(false), over_grey(true));
}

}  // namespace

namespace {

class FileDialogTest : public DesktopUiTest {
protected:
    void SetUp() override {
        DesktopUiTest::SetUp();
        char pattern[] = "/tmp/kavtro-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        std::ofstream(dir + "game.kst") << "state";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        DesktopUiTest::TearDown();
    }
    // Frames of the dialog; true when one of them chose a file.
    bool dialog_frames(int count) {
        bool done = false;
        for (int i = 0; i < count; ++i) {
            frames(1);
            done = done || ui.browser_done;
        }
        return done;
    }
    void press(SDL_Scancode code, SDL_Keycode sym) {
        ui.process_event(key_down(code, sym));
        dialog_frames(1);
        ui.process_event(key_up(code, sym));
        dialog_frames(2);
    }
    void type(const char* text) {
        ui.process_event(text_input(text));
        dialog_frames(2);
    }
    std::string dir;
};

// "Save State...": a bare name gets ".kst" before the dialog looks for a
// file of that name, and one that exists is never chosen without "Replace?".
TEST_F(FileDialogTest, SaveAddsTheExtensionAndAsksBeforeReplacing) {
    ui.browser.open("Save State", {{"Save States (*.kst)", "*.kst"}}, dir, true, ".kst");
    dialog_frames(3);
    type("game");
    ui.process_event(key_down(SDL_SCANCODE_RETURN, SDLK_RETURN));
    EXPECT_FALSE(dialog_frames(4));
    EXPECT_TRUE(ui.browser.is_open());
    EXPECT_EQ(ui.browser.replace_asked(), dir + "game.kst");

    ui.browser.open("Save State", {{"Save States (*.kst)", "*.kst"}}, dir, true, ".kst");
    dialog_frames(3);
    type("fresh");
    ui.process_event(key_down(SDL_SCANCODE_RETURN, SDLK_RETURN));
    EXPECT_TRUE(dialog_frames(4));
    EXPECT_EQ(ui.browser_path, dir + "fresh.kst");
    EXPECT_FALSE(ui.browser.is_open());
}

// After the list had the keys (its selection put a name into the field),
// Tab gives the field the keyboard with the cursor after the name, nothing
// selected: typing goes on at the end.
TEST_F(FileDialogTest, TabPutsTheCursorAtTheEndOfTheName) {
    ui.browser.open("Load State", {{"Save States (*.kst)", "*.kst"}}, dir);
    dialog_frames(3);
    press(SDL_SCANCODE_DOWN, SDLK_DOWN);  // ".."
    press(SDL_SCANCODE_DOWN, SDLK_DOWN);  // "game.kst"
    press(SDL_SCANCODE_TAB, SDLK_TAB);
    dialog_frames(2);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_NE(g.ActiveId, 0u);
    ASSERT_EQ(g.InputTextState.ID, g.ActiveId);
    EXPECT_EQ(g.InputTextState.CurLenA, 8);
    EXPECT_EQ(g.InputTextState.GetCursorPos(), 8);
    EXPECT_FALSE(g.InputTextState.HasSelection());
    type("x");
    ui.process_event(key_down(SDL_SCANCODE_RETURN, SDLK_RETURN));
    EXPECT_TRUE(dialog_frames(4));
    EXPECT_EQ(ui.browser_path, dir + "game.kstx");
}

}  // namespace

namespace {

// First places of the Debug windows: two by two on a screen with room for
// it, each within its quarter; cascaded a title bar apart on the window's
// own 542 x 473, each within the screen.
TEST(DebugWindowPlace, SideBySideWhereThereIsRoomElseCascaded) {
    for (int w = 0; w < 4; ++w) {
        const DebugPlace big = debug_window_place(w, 1084, 927, 19, 560, 480);
        EXPECT_EQ(big.x, w % 2 == 0 ? 6.0f : 6.0f + (1084 - 18) / 2.0f + 6.0f) << w;
        EXPECT_EQ(big.y, w < 2 ? 25.0f : 25.0f + (927 - 19 - 18) / 2.0f + 6.0f) << w;
        EXPECT_LE(big.x + big.width, 1084.0f);
        EXPECT_LE(big.y + big.height, 927.0f);
        EXPECT_LE(big.width, (1084 - 18) / 2.0f);
        const DebugPlace small = debug_window_place(w, 542, 473, 19, 560, 480);
        EXPECT_EQ(small.x, 8.0f + 22.0f * w) << w;
        EXPECT_EQ(small.y, 28.0f + 22.0f * w) << w;
        EXPECT_LE(small.x + small.width, 542.0f);
        EXPECT_LE(small.y + small.height, 473.0f);
    }
    // Less than asked where it does not fit, never less than a usable window.
    EXPECT_EQ(debug_window_place(0, 542, 473, 19, 360, 420).width, 360.0f);
    EXPECT_GE(debug_window_place(3, 200, 150, 19, 560, 480).width, 120.0f);
}

}  // namespace
