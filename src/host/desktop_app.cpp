#include "host/desktop_app.h"

#include <SDL.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/command_line.h"
#include "app/config_file.h"
#include "app/console.h"
#include "app/debug_views.h"
#include "app/frontend.h"
#include "app/host_config.h"
#include "app/start_up.h"
#include "ground/data_file.h"
#include "host/commands.h"
#include "host/desktop_ui.h"
#include "host/display_modes.h"
#include "host/icon.h"
#include "host/key_routing.h"
#include "host/media_paths.h"
#include "host/menu_model.h"
#include "host/pacing.h"
#include "host/recorder.h"
#include "host/screen_layout.h"
#include "host/sdl_input.h"
#include "host/sdl_screen.h"
#include "host/sdl_sound.h"
#include "host/x11_window.h"

namespace {

// A file opened by its extension goes to the top of its recent list, and
// its directory is where the next dialog of its kind starts.
void note_opened(HostConfig& config, MediaKind kind, const std::string& path) {
    if (kind == MediaKind::cartridge) {
        add_recent(config.RecentCart[0], path);
        config.InitialCartDir = directory_of(path);
    } else if (kind == MediaKind::tape) {
        add_recent(config.RecentTape, path);
        config.InitialTapeDir = directory_of(path);
    } else if (kind == MediaKind::disk) {
        add_recent(config.RecentDisk[0], path);
        config.InitialDiskDir = directory_of(path);
    }
}

// "Supported Files (*.rom;*.bin;...)" of every extension the kind opens by,
// then "All Files (*.*)".
std::vector<FileFilter> media_filters(MediaKind kind) {
    std::string patterns;
    for (const std::string& ext : media_extensions(kind)) patterns += (patterns.empty() ? "*" : ";*") + ext;
    return {{"Supported Files (" + patterns + ")", patterns}, {"All Files (*.*)", "*.*"}};
}

enum class DialogPurpose { none, cartridge, tape_play, tape_record, state_save, state_load, disk_insert, disk_new };

class DesktopApp : public LoopHost {
public:
    DesktopApp(const CommandLine& cl, std::string dir) : command_line(cl), program_dir(std::move(dir)) {}
    int run();

    // LoopHost
    uint32_t now_ms() override { return SDL_GetTicks(); }
    void sleep_ms(uint32_t ms) override { SDL_Delay(ms); }
    int refresh_screen() override { return frontend ? frontend->present_frame() : 0; }
    void set_caption(const std::string& text) override { SDL_SetWindowTitle(window, text.c_str()); }
    int32_t recording_seconds() override;
    std::string status_line() override {
        return frontend ? frontend->status_messages().caption(monotonic_ms()) : std::string();
    }
    bool video_recording() override { return frontend && frontend->video().recording(); }

private:
    bool start_up();
    void create_window();
    void window_place(int w, int h, int* x, int* y) const;
    void set_window_icon();
    void handle_event(const SDL_Event& e);
    void held_tick();
    // A quit or a window close waits in the event queue (left there).
    static bool close_waiting();
    void run_command(int32_t id);
    void refresh_popup(int position);
    void ui_frame(std::vector<int32_t>& chosen);
    MenuContext menu_context() const;
    void set_screen_mode(int32_t mode);
    void follow_window_size();
    void place_console_window();
    void show_menu();
    void hide_menu();
    void close();
    void open_by_extension(const std::string& path);
    void open_cartridge_dialog(int slot);
    void open_tape_dialog(bool play);
    void open_state_dialog(bool save);
    void open_disk_dialog(int drive, bool blank);
    bool state_key(const SDL_KeyboardEvent& key);
    void dialog_result(const std::string& path);
    void start_recordings(int32_t fps, const std::string& encoder);
    void hold_sound() {
        if (frontend) frontend->hold_sound();
    }
    SdlScreen* screen() const { return frontend ? &static_cast<SdlScreen&>(frontend->screen()) : nullptr; }
    int32_t picture_top() const { return menu_visible && !fullscreen ? bar_height : 0; }

    const CommandLine& command_line;
    std::string program_dir;
    HostConfig config;
    // The machine's settings as read at start-up; the front end's while it runs.
    MachineSettings machine_settings;
    SDL_Window* window = nullptr;
    DesktopUi ui;
    MenuBar menu = load_menu_bar();
    bool menu_visible = true;
    bool menu_loop_active = false;
    int32_t bar_height = 19;
    DisplayModeList modes;
    int32_t desktop_width = 0, desktop_height = 0;
    uint32_t desktop_format = 0;
    bool fullscreen = false;
    int32_t last_window_mode = 0;
    bool window_placed = false;          // the start's scale was set
    ConsoleHost* console = nullptr;      // owned by the front end
    VideoRecording* recorder = nullptr;  // owned by the front end
    std::unique_ptr<FRONTEND> frontend;
    std::unique_ptr<DebugInspector> inspector;  // of frontend, for the Debug windows
    bool in_held_tick = false;
    SdlInputBackend* input = nullptr;
    std::vector<int32_t> posted;  // commands waiting like posted messages
    DialogPurpose dialog = DialogPurpose::none;
    int dialog_slot = 0;
    int drop_count = 0;
    std::string drop_path;
    LoopPacer pacer;
    KeyRouting key_routing;
    uint32_t recording_since = 0;  // SDL ticks, 0 without a recording
    int ui_busy_frames = 0;        // frames an open menu or dialog is drawn at full rate
    uint32_t last_ui_frame = 0;    // SDL ticks of the last UI frame
    int ui_event_frames = 0;       // UI frames still built at once after an event
    bool done = false;
    bool rewind_held = false;                   // Page Up down: the machine shows the rewound moment
    uint32_t rewind_since = 0;                  // SDL ticks when Page Up went down
    uint64_t rewind_origin = 0;                 // the frame it went down at
    static constexpr uint64_t rewind_rate = 5;  // emulated seconds per second held
    void start_rewind();
    void rewind_tick();
    void end_rewind();
    int exit_code = exit_ok;
};

int32_t DesktopApp::recording_seconds() {
    if (!frontend || !(frontend->sound_recording() || video_recording())) {
        recording_since = 0;
        ui.recording_text.clear();
        return -1;
    }
    uint32_t now = SDL_GetTicks();
    if (recording_since == 0) recording_since = now ? now : 1;
    int32_t seconds = static_cast<int32_t>((now - recording_since) / 1000);
    std::string text = recording_caption(seconds);
    ui.recording_text = text.substr(text.find("REC"));
    return seconds;
}

bool DesktopApp::start_up() {
    std::string message;
    if (read_settings(program_dir, config, machine_settings, &message) == ConfigStatus::unreadable)
        std::fprintf(stderr, "kavtro: %s; defaults used\n", message.c_str());
    // Mesa's CPU rasteriser starts a worker per core with its first context,
    // and the screen's probe of the accelerated renderer makes one before it
    // settles on the software renderer: the workers would stay, idle.  Before
    // any thread runs, it is told to draw on the calling thread instead.  A
    // render driver named by the user is left as it is.
    if (!std::getenv("SDL_RENDER_DRIVER")) setenv("LP_NUM_THREADS", "0", 0);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "kavtro: cannot open a window: %s (--headless runs without one)\n", SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to drivers that show nothing; unless
    // one was asked for, say so instead of running unseen.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!SDL_getenv("SDL_VIDEODRIVER") && driver &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0 ||
         SDL_strcmp(driver, "evdev") == 0)) {
        std::fprintf(stderr, "kavtro: no display to open a window on (--headless runs without one)\n");
        SDL_Quit();
        return false;
    }
    install_stop_signals();

    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        desktop_width = desktop.w;
        desktop_height = desktop.h;
        desktop_format = desktop.format;
    } else {
        desktop_width = 1024;
        desktop_height = 768;
    }
    bar_height = DesktopUi::bar_height();
    create_window();
    ui.init(window);
    ui.debug_window_open = &config.DebugWindow;
    ui.use_layout_file(program_dir + "debug_windows.ini");

    modes = build_display_mode_list(
        [](int index, uint32_t& w, uint32_t& h) {
            SDL_DisplayMode m{};
            if (index >= SDL_GetNumDisplayModes(0) || SDL_GetDisplayMode(0, index, &m) != 0) return false;
            w = static_cast<uint32_t>(m.w);
            h = static_cast<uint32_t>(m.h);
            return true;
        },
        desktop_width, desktop_height);
    posted.push_back(startup_screen_command(config.WindowMode, modes));

    HostParts parts;
    parts.config = &config;
    parts.settings = machine_settings;
    parts.input = [this](FRONTEND&) {
        auto backend = std::make_unique<SdlInputBackend>();
        input = backend.get();
        return std::unique_ptr<InputBackend>(std::move(backend));
    };
    parts.screen = [this](FRONTEND&) { return std::make_unique<SdlScreen>(window, &ui, config); };
    parts.sound = [](FRONTEND& f) { return std::make_unique<SdlSound>(f); };
    parts.debugger = [this](FRONTEND& f) {
        auto host = std::make_unique<ConsoleHost>(f);
        console = host.get();
        return std::unique_ptr<DebuggerLink>(std::move(host));
    };
    parts.video = [this](FRONTEND& f) {
        auto r = make_video_recording(f);
        recorder = r.get();
        return std::unique_ptr<VideoRecorder>(std::move(r));
    };
    frontend = std::make_unique<FRONTEND>(program_dir, std::move(parts));
    follow_window_size();
    inspector = std::make_unique<DebugInspector>(*frontend, console);
    ui.inspector = inspector.get();
    frontend->set_cpu_held_hook([this] { held_tick(); });

    // What the command line names must open, as in a headless run: else the
    // program says so on standard error and exits with status 1.
    StartUpHooks hooks;
    hooks.media_path = [](const std::string& p) { return full_long_path(command_line_path(p)); };
    hooks.file_opened = [this](MediaKind kind, const std::string& path) { note_opened(config, kind, path); };
    // A medium that cannot be opened is told in the window, which stays
    // open (a file manager starts the program with the file it was given);
    // standard error has it too.
    hooks.open_failed = [this](const std::string& message) {
        frontend->show_status("%s", message.c_str());
        std::fprintf(stderr, "kavtro: %s\n", message.c_str());
    };
    std::vector<std::string> failures;
    const StartUpResult started = apply_command_line(*frontend, console, command_line, hooks, &failures);
    if (started == StartUpResult::state_refused) {
        // A refused state is told by the status line ("State: Cannot load ...").
        std::fprintf(stderr, "kavtro: %s\n", frontend->status_text);
        exit_code = exit_cannot_open;
        close();
        return false;
    }

    // Once: the user's files left in the build folder the program runs from.
    if (command_line.data_dir.empty() && !config.OldPlaceNote) {
        const std::string note = old_place_note(executable_dir(), program_dir);
        if (!note.empty()) {
            frontend->show_status("%s", note.c_str());
            std::fprintf(stderr, "kavtro: %s\n", note.c_str());
            config.OldPlaceNote = true;
        }
    }

    // Above-normal priority where the system allows it; refused silently.
    setpriority(PRIO_PROCESS, 0, -5);
    return true;
}

// Where the window stood at the last close, when that place is still wholly
// on one of the screens; else centred on the desktop.
void DesktopApp::window_place(int w, int h, int* x, int* y) const {
    std::vector<ScreenRect> screens;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect b{};
        if (SDL_GetDisplayBounds(i, &b) == 0) screens.push_back({b.x, b.y, b.w, b.h});
    }
    if (saved_window_place(config.WindowPosition, w, h, screens, x, y)) return;
    *x = centred_x(desktop_width, w);
    *y = centred_y(desktop_height, h);
}

void DesktopApp::create_window() {
    int w = base_width, h = base_height + bar_height, x = 0, y = 0;
    window_place(w, h, &x, &y);
    window = SDL_CreateWindow(window_title, x, y, w, h, SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI);
    set_window_icon();
}

void DesktopApp::set_window_icon() {
    IconImage icon = program_icon();
    if (icon.pixels.empty()) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon.pixels.data(), icon.width, icon.height, 32, icon.width * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}

int DesktopApp::run() {
    if (!start_up()) {
        if (exit_code == exit_ok) return exit_cannot_open;
        SDL_Quit();  // a state that could not be loaded, after the window was up
        return exit_code;
    }
    std::vector<int32_t> chosen;
    while (!done) {
        SDL_Event e;
        while (!done && SDL_PollEvent(&e)) {
            handle_event(e);
            ui_busy_frames = 4;
            ui_event_frames = 2;
        }
        if (!done && stop_requested.load()) close();
        if (done) break;
        // The console's own quit comes back as "Close Debugger".
        if (console && console->take_close_request()) posted.push_back(cmd::close_debugger);
        // Posted commands are messages too: they go before emulation.
        if (!posted.empty()) {
            std::vector<int32_t> now;
            now.swap(posted);
            for (int32_t id : now)
                if (!done) run_command(id);
            continue;
        }

        chosen.clear();
        ui_frame(chosen);
        bool was_menu_loop = menu_loop_active;
        menu_loop_active = ui.menu_open();
        if (was_menu_loop && !menu_loop_active && fullscreen) hide_menu();
        for (int32_t id : chosen)
            if (!done) run_command(id);
        if (ui.browser_done) {
            ui.browser_done = false;
            dialog_result(ui.browser_path);
        }
        if (!ui.browser.is_open()) dialog = DialogPurpose::none;
        if (ui.encoder_result == EncoderDialog::Result::chosen)
            start_recordings(ui.encoder_dialog.fps, ui.encoder_dialog.chosen);
        ui.encoder_result = EncoderDialog::Result::none;
        if (done) break;
        if (!frontend) {
            SDL_Delay(10);
            continue;
        }

        // A menu or dialog is modal, as on a desktop whose menu loop blocks
        // the program: the machine waits and the sound buffer is silenced.
        if (menu_loop_active || ui.browser.is_open() || ui.encoder_dialog.is_open() || rewind_held) {
            hold_sound();
            rewind_tick();
            if (SdlScreen* s = screen()) s->paint_screen();
            // Drawn when something happened, and a few frames after it for
            // the menus to settle; otherwise ten times a second (the cursor
            // of the name field blinks).
            if (ui_busy_frames > 0 || ui.input_pending() || rewind_held) {
                if (ui_busy_frames > 0) --ui_busy_frames;
                SDL_Delay(15);
            } else {
                SDL_WaitEventTimeout(nullptr, 100);
            }
            pacer.deadline = 0;
            continue;
        }

        int frames = frontend->run_frame();
        bool unthrottled = frontend->take_unthrottled();
        pacer.after_frame(frames, unthrottled, *this, frontend.get());
    }
    SDL_Quit();
    return exit_code;
}

// While the console holds the CPU (inside the frame's CPU step): the window
// stays drawn and its UI answers, so the Debug windows show the held machine
// and their buttons reach the console.  Nothing here runs the machine: the
// menu's commands wait until the CPU goes on, except the Debug windows'
// toggles and "Close Debugger", whose detach lets the CPU go on.
void DesktopApp::held_tick() {
    if (in_held_tick || done || !frontend) return;
    // Not while a console command runs: it may be changing the machine.
    std::unique_lock<std::mutex> idle;
    if (console) {
        idle = console->lock_when_idle();
        if (!idle.owns_lock()) {
            // But the close button still ends the program: a close waiting
            // in the queue (left there for the main loop) ends the console.
            if (close_waiting()) console->stop_console();
            return;
        }
    }
    in_held_tick = true;
    bool close_console = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        ui.process_event(e);
        const bool closing =
            e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
        if (closing) {
            posted.push_back(cmd::exit);
            close_console = true;
        }
    }
    std::vector<int32_t> chosen;
    ui_frame(chosen);
    menu_loop_active = ui.menu_open();
    for (int32_t id : chosen) {
        if (id >= cmd::debug_window_first && id < cmd::debug_window_first + DebugWindows::count) run_command(id);
        else if (id == cmd::close_debugger) close_console = true;
        else if (id == cmd::exit) {
            // Exit runs once the console lets the CPU go.
            posted.push_back(id);
            close_console = true;
        } else {
            posted.push_back(id);
        }
    }
    if (SdlScreen* s = screen()) s->paint_screen();
    in_held_tick = false;
    // The console thread may wait for the lock to run a command; it must
    // have it to finish.
    if (idle.owns_lock()) idle.unlock();
    if (close_console && console) console->stop_console();
}

bool DesktopApp::close_waiting() {
    SDL_PumpEvents();
    SDL_Event events[64];
    const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (events[i].type == SDL_QUIT ||
            (events[i].type == SDL_WINDOWEVENT && events[i].window.event == SDL_WINDOWEVENT_CLOSE))
            return true;
    return false;
}

void DesktopApp::handle_event(const SDL_Event& e) {
    ui.process_event(e);
    if (input) input->device_event(e);
    switch (e.type) {
    case SDL_QUIT: close(); break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: close(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            end_rewind();
            if (frontend) frontend->input().release_all_keys = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            if (SdlScreen* s = screen()) s->paint_screen();
            break;
        case SDL_WINDOWEVENT_MOVED: hold_sound(); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: follow_window_size(); break;
        default: break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Alt+Enter (either Enter key) toggles full screen and is not passed
        // to the machine.
        if (e.type == SDL_KEYDOWN &&
            (e.key.keysym.scancode == SDL_SCANCODE_RETURN || e.key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
            (e.key.keysym.mod & KMOD_ALT)) {
            if (!e.key.repeat) {
                ui.close_menus();
                run_command(cmd::toggle_fullscreen);
            }
            break;
        }
        if (state_key(e.key)) break;
        if (console && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) console->set_escape(e.type == SDL_KEYDOWN);
        // A menu or dialog that is open has the keyboard to itself.
        if (key_routing.to_machine(
                static_cast<uint32_t>(e.key.keysym.scancode), e.type == SDL_KEYDOWN,
                menu_loop_active || ui.browser.is_open() || ui.encoder_dialog.is_open() || ui.typing()) &&
            frontend && input)
            input->key_event(e.key, frontend->input());
        break;
    case SDL_MOUSEMOTION:
        if (fullscreen && !menu_loop_active) {
            if (e.motion.y == 0) show_menu();
            else if (static_cast<int16_t>(e.motion.y) > 32) hide_menu();
        }
        break;
    case SDL_DROPBEGIN:
        drop_count = 0;
        drop_path.clear();
        break;
    case SDL_DROPFILE:
        ++drop_count;
        if (e.drop.file) {
            drop_path = e.drop.file;
            SDL_free(e.drop.file);
        }
        break;
    case SDL_DROPTEXT:  // dragged text is no file; its copy is ours to free
        SDL_free(e.drop.file);
        break;
    case SDL_DROPCOMPLETE:
        // Several files dropped at once are refused.
        if (frontend && drop_count > 1) frontend->show_status("Drop: one file at a time");
        else if (frontend && drop_count == 1 && drop_path.size() < 4096) open_by_extension(drop_path);
        drop_count = 0;
        drop_path.clear();
        break;
    default: break;
    }
}

// F11 Quick Save, F12 Quick Load, Page Up Rewind (walking back while held;
// the machine waits on the picture of the moment until the key is released).
// The VOR2 keyboard has none of them: they never reach the machine, even
// while a menu or dialog has the keyboard (which then keeps them).
bool DesktopApp::state_key(const SDL_KeyboardEvent& key) {
    int32_t id = 0;
    switch (key.keysym.scancode) {
    case SDL_SCANCODE_F11: id = key.repeat ? 0 : cmd::quick_save; break;
    case SDL_SCANCODE_F12: id = key.repeat ? 0 : cmd::quick_load; break;
    case SDL_SCANCODE_PAGEUP: {
        const bool ui_has_keyboard = menu_loop_active || ui.browser.is_open() || ui.encoder_dialog.is_open();
        if (key.type == SDL_KEYUP) end_rewind();
        else if (!key.repeat && !ui_has_keyboard) start_rewind();
        return true;
    }
    default: return false;
    }
    const bool ui_has_keyboard = menu_loop_active || ui.browser.is_open() || ui.encoder_dialog.is_open();
    if (key.type == SDL_KEYDOWN && id != 0 && !ui_has_keyboard) run_command(id);
    return true;
}

// While Page Up is held the picture walks back through the history at
// rewind_rate emulated seconds per second held, starting a second back, and
// "Rewind −N s" stands on the screen; the machine waits on the moment shown
// and runs on from it when the key is released.
void DesktopApp::start_rewind() {
    if (!frontend || rewind_held) return;
    rewind_held = true;
    rewind_since = SDL_GetTicks();
    rewind_origin = frontend->frames_run();
    if (!frontend->rewind_available()) frontend->show_status("Rewind: nothing older");
    rewind_tick();
}

void DesktopApp::rewind_tick() {
    if (!frontend || !rewind_held) return;
    const uint64_t held_frames =
        static_cast<uint64_t>(SDL_GetTicks() - rewind_since) * rewind_rate * Rewind::frames_per_second / 1000;
    const uint64_t back = Rewind::frames_per_second + held_frames;
    if (frontend->rewind_to(rewind_origin > back ? rewind_origin - back : 0))
        frontend->input().release_all_keys = true;  // the keys held now are not those of that moment
    const uint64_t shown_back = rewind_origin - frontend->frames_run();
    char text[64];
    std::snprintf(
        text, sizeof text, "Rewind \u2212%llu s",
        static_cast<unsigned long long>((shown_back + Rewind::frames_per_second / 2) / Rewind::frames_per_second));
    StatusMessages& messages = frontend->status_messages();
    if (!messages.indicator("rewind") || *messages.indicator("rewind") != text) {
        messages.set_indicator("rewind", text);
        set_caption(std::string(window_title) + " - " + status_line());
    }
}

void DesktopApp::end_rewind() {
    if (!rewind_held) return;
    rewind_held = false;
    if (!frontend) return;
    StatusMessages& messages = frontend->status_messages();
    if (const std::string* shown = messages.indicator("rewind")) {
        if (frontend->frames_run() != rewind_origin) frontend->show_status("%s", shown->c_str());
        messages.set_indicator("rewind", "");
    }
}

MenuContext DesktopApp::menu_context() const {
    MenuContext c;
    c.frontend = frontend != nullptr;
    c.fullscreen = fullscreen;
    c.desktop_width = desktop_width;
    c.desktop_height = desktop_height;
    c.modes = &modes;
    c.debugger_active = console && console->console_running();
    if (frontend) {
        c.paste_running = frontend->input().paste_running();
        c.has_debugger = frontend->has_debugger();
        c.rewind_available = frontend->rewind_available();
        for (int slot = 0; slot < 2; ++slot) {
            c.cart_inserted[slot] = frontend->machine().cartridge_inserted(slot);
            c.cart_type[slot] = static_cast<int32_t>(frontend->cartridge_type(slot));
            c.cart_scheme[slot] = static_cast<int32_t>(frontend->machine().cartridge_scheme(slot));
        }
        c.tape_open = frontend->machine().tape_loaded();
        c.disk_unit = frontend->machine().disk_unit_present();
        for (int drive = 0; drive < 2; ++drive) c.disk_inserted[drive] = frontend->machine().disk_inserted(drive);
        c.video_recording = frontend->video().recording();
        c.sound_recording = frontend->sound_recording();
    }
    return c;
}

// One frame of the menus, dialogs and windows, with the message lines of now.
// While only Debug windows show and nothing happens, 20 a second:
// the screen shows the last one in between.
void DesktopApp::ui_frame(std::vector<int32_t>& chosen) {
    bool any_debug_window = false;
    for (bool open : config.DebugWindow) any_debug_window |= open;
    ui.cache_layer = any_debug_window;
    const uint32_t now = SDL_GetTicks();
    const bool idle = ui_event_frames == 0 && !ui.menu_open() && !ui.browser.is_open() &&
                      !ui.encoder_dialog.is_open() && !ui.input_pending();
    if (any_debug_window && idle && ui.ready() && now - last_ui_frame < 50) return;
    if (ui_event_frames > 0) --ui_event_frames;
    last_ui_frame = now;
    if (frontend) {
        recording_seconds();  // the menu bar's "REC m:ss", whatever the caption shows
        ui.osd_lines = frontend->status_messages().lines(monotonic_ms());
        ui.disk_light.clear();
        for (int drive = 0; drive < 2; ++drive)
            if (frontend->machine().disk_motor_on(drive)) ui.disk_light += drive ? "B" : "A";
        if (SdlScreen* s = screen()) ui.osd_area = s->picture_rect();
    }
    ui.frame(
        menu, menu_visible, [this](int position) { refresh_popup(position); }, chosen);
}

void DesktopApp::refresh_popup(int position) {
    hold_sound();
    refresh_popup_menu(menu.popups[position], position, menu_context(), config,
                       frontend ? frontend->settings : machine_settings);
}

void DesktopApp::run_command(int32_t id) {
    using namespace cmd;
    FRONTEND* f = frontend.get();
    if (id == cmd::exit) {
        close();
        return;
    }
    if (id >= cpu_x1 && id <= cpu_x1 + 4) {
        if (f) {
            f->settings.cpu_speed_setting = id - cpu_x1;
            f->apply_settings_to_devices();
        }
        return;
    }
    if (id >= debug_window_first && id < debug_window_first + DebugWindows::count) {
        bool& open = config.DebugWindow[id - debug_window_first];
        open = !open;
        return;
    }
    if (id == wave_shaper) {
        if (f) f->settings.WaveShaper = !f->settings.WaveShaper;
        return;
    }
    if (id == capture_png) {
        config.CapturePng = !config.CapturePng;
        return;
    }
    if (id == use_d3d9 || id == wait_vsync || (id >= stretch_first && id <= stretch_first + 2)) {
        if (id == use_d3d9) config.UseD3D9 = !config.UseD3D9;
        else if (id == wait_vsync) config.WaitVSync = !config.WaitVSync;
        else config.StretchType = id - stretch_first;
        if (f) f->screen().configure_screen(-1, -1, !fullscreen);
        return;
    }
    if ((id >= rate_first && id <= rate_first + 7) || (id >= latency_first && id <= latency_first + 4)) {
        // Takes effect at the next start of the program.
        static const char* rates[] = {"2000Hz",  "4000Hz",  "8000Hz",  "11025Hz",
                                      "22050Hz", "44100Hz", "48000Hz", "96000Hz"};
        static const char* latencies[] = {"50msec", "100msec", "200msec", "300msec", "400msec"};
        bool rate = id >= rate_first && id <= rate_first + 7;
        if (rate) config.Frequency = id - rate_first;
        else config.Latency = id - latency_first;
        if (f) {
            f->apply_settings_to_devices();
            if (rate) f->show_status("Sound: %s takes effect at the next start", rates[id - rate_first]);
            else f->show_status("Sound: Latency %s takes effect at the next start", latencies[id - latency_first]);
        }
        return;
    }
    if (!f) return;

    if (id == toggle_fullscreen) {
        hold_sound();
        set_screen_mode(fullscreen ? last_window_mode : -1);
    } else if (id == reset) {
        f->reset_frontend();
        f->show_status("Reset");
    } else if (id == cmd::save_state || id == cmd::load_state) {
        open_state_dialog(id == cmd::save_state);
    } else if (id == quick_save) {
        f->save_state_file(f->quick_state_path());
    } else if (id == quick_load || id == cmd::rewind) {
        // The keys held now are not those of the loaded moment.
        if (id == quick_load ? f->load_state_file(f->quick_state_path()) : f->rewind_step())
            f->input().release_all_keys = true;
    } else if (id == paste) {
        std::string text;
        if (input && input->clipboard_text(&text) && !text.empty()) {
            f->input().start_paste();
        } else {
            f->input().stop_paste();
            f->show_status("Paste: nothing to paste");
        }
    } else if (id == stop_paste) {
        f->input().stop_paste();
    } else if (id == debug_main_cpu) {
        if (console) {
            place_console_window();
            console->start_console(0);
        }
    } else if (id == close_debugger) {
        if (console) console->stop_console();
    } else if (id == cart_insert[0] || id == cart_insert[1]) {
        open_cartridge_dialog(id == cart_insert[0] ? 0 : 1);
    } else if (id == cart_eject[0] || id == cart_eject[1]) {
        f->remove_cartridge(id == cart_eject[0] ? 0 : 1);
    } else if ((id >= cart_recent[0] && id < cart_recent[0] + 8) || (id >= cart_recent[1] && id < cart_recent[1] + 8)) {
        int slot = id >= cart_recent[1] ? 1 : 0;
        int i = id - cart_recent[slot];
        if (config.RecentCart[slot][i].empty()) return;
        promote_recent(config.RecentCart[slot], i);
        f->insert_cartridge(slot, config.RecentCart[slot][0]);
    } else if ((id >= cart_type_first[0] && id < cart_type_first[0] + cart_type_count) ||
               (id >= cart_type_first[1] && id < cart_type_first[1] + cart_type_count)) {
        int slot = id >= cart_type_first[1] ? 1 : 0;
        f->set_cartridge_type(slot, static_cast<CartType>(id - cart_type_first[slot]));
    } else if (id == disk_insert[0] || id == disk_insert[1] || id == disk_new[0] || id == disk_new[1]) {
        open_disk_dialog(id == disk_insert[1] || id == disk_new[1] ? 1 : 0, id == disk_new[0] || id == disk_new[1]);
    } else if (id == disk_eject[0] || id == disk_eject[1]) {
        f->eject_disk(id == disk_eject[0] ? 0 : 1);
    } else if ((id >= disk_recent[0] && id < disk_recent[0] + 8) || (id >= disk_recent[1] && id < disk_recent[1] + 8)) {
        int drive = id >= disk_recent[1] ? 1 : 0;
        int i = id - disk_recent[drive];
        if (config.RecentDisk[drive][i].empty()) return;
        promote_recent(config.RecentDisk[drive], i);
        f->insert_disk(drive, config.RecentDisk[drive][0]);
    } else if (id == tape_play || id == tape_rec) {
        open_tape_dialog(id == tape_play);
    } else if (id == tape_eject) {
        f->eject_tape();
    } else if (id >= tape_recent && id < tape_recent + 8) {
        int i = id - tape_recent;
        if (config.RecentTape[i].empty()) return;
        promote_recent(config.RecentTape, i);
        f->insert_tape_play(config.RecentTape[0]);
    } else if (id >= video_rec60 && id <= video_rec15) {
        // The compressor is chosen first; cancelling it starts nothing.
        static constexpr int32_t rates[] = {60, 30, 15};
        if (recorder && !recorder->recording()) ui.encoder_dialog.open(rates[id - video_rec60], recorder->encoder);
    } else if (id == video_stop) {
        f->video().stop_video_recording();
        f->stop_sound_recording();
    } else if (id == capture) {
        std::string file;
        if (f->save_screenshot("", &file)) f->show_status("Capture: %s", file.c_str());
    } else if (id >= window_x1 && id <= window_x1 + 7) {
        set_screen_mode(id - window_x1);
    } else if (id >= fullscreen_first && id < fullscreen_first + DisplayModeList::capacity) {
        if (!fullscreen && id - fullscreen_first < modes.count) set_screen_mode(id - fullscreen_first + 8);
    } else if (id == sound_rec) {
        if (!f->sound_recording() && f->start_sound_recording()) {
            recording_since = SDL_GetTicks();
            f->show_status("Sound: Rec %s", f->sound_recording_path().c_str());
        }
    } else if (id == sound_stop) {
        if (f->sound_recording()) {
            f->stop_sound_recording();
            f->show_status("Sound: Stop");
        }
    }
}

void DesktopApp::show_menu() {
    if (!menu_visible) {
        menu = load_menu_bar();
        menu_visible = true;
    }
}

void DesktopApp::hide_menu() { menu_visible = false; }

void DesktopApp::set_screen_mode(int32_t mode) {
    SdlScreen* s = screen();
    if (!s) return;
    if (static_cast<uint32_t>(mode) <= 7) {
        int32_t cw = window_client_width(mode), ch = window_client_height(mode);
        if (fullscreen) {
            SDL_SetWindowFullscreen(window, 0);
            fullscreen = false;
            show_menu();
        }
        int32_t w = cw, h = ch + bar_height;
        SDL_SetWindowSize(window, w, h);
        // The start's window goes where it was last; a later change of
        // scale centres it.
        int x = centred_x(desktop_width, w), y = centred_y(desktop_height, h);
        if (!window_placed) window_place(w, h, &x, &y);
        window_placed = true;
        SDL_SetWindowPosition(window, x, y);
        last_window_mode = config.WindowMode = mode;
        follow_window_size();
        return;
    }
    if (fullscreen) return;
    int32_t w = desktop_width, h = desktop_height;
    if (mode != -1) {
        if (mode - 8 < 0 || mode - 8 >= modes.count) return;
        w = modes.width[mode - 8];
        h = modes.height[mode - 8];
    }
    // Without a window manager nothing would make the window cover the
    // screen: it stays as it is, its menu bar and the saved mode too.
    if (!x11_window_manager_running(window)) {
        frontend->show_status("Full screen needs a window manager");
        return;
    }
    // Test the mode first; a mode the display refuses changes nothing.
    SDL_DisplayMode want{desktop_format, w, h, 0, nullptr}, closest{};
    if (!SDL_GetClosestDisplayMode(0, &want, &closest) || closest.w != w || closest.h != h) return;
    int rc;
    if (w == desktop_width && h == desktop_height) {
        rc = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowDisplayMode(window, &closest);
        rc = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
    }
    if (rc != 0) return;
    SDL_WarpMouseInWindow(window, w / 2, h / 2);
    fullscreen = true;
    if (mode == -1) {
        int32_t index = modes.find(desktop_width, desktop_height);
        if (index >= 0) mode = 8 + index;
    }
    config.WindowMode = mode;
    hide_menu();
    // The window manager may size the window later (SDL_WINDOWEVENT_SIZE_CHANGED
    // lays out again then); lay out for the size the window has now.
    follow_window_size();
}

// The debugger's terminal opens beside the window, right of it where the
// screen has room, else left of it, else below the menu bar.
void DesktopApp::place_console_window() {
    int x = 0, y = 0, w = 0, h = 0;
    if (!window || fullscreen || !x11_window_frame(window, &x, &y, &w, &h)) return;
    constexpr int terminal_width = 80 * 6 + 24;  // 80 columns of xterm's default font, and its borders
    constexpr int gap = 8;
    if (x + w + gap + terminal_width <= desktop_width) ConsoleChannel::place_window(x + w + gap, y);
    else if (x - gap - terminal_width >= 0) ConsoleChannel::place_window(x - gap - terminal_width, y);
    else ConsoleChannel::place_window(x, y + bar_height + gap);
}

// The picture is laid out for the window's real size: a window manager may
// make a window larger than asked, and the picture is then centred in it.
void DesktopApp::follow_window_size() {
    SdlScreen* s = screen();
    if (!s || !window) return;
    int w = 0, h = 0, sdl_w = 0, sdl_h = 0;
    SDL_GetWindowSize(window, &sdl_w, &sdl_h);
    if (!x11_window_size(window, &w, &h)) {
        w = sdl_w;
        h = sdl_h;
    } else if (!fullscreen && (w != sdl_w || h != sdl_h)) {
        // SDL draws for the size it believes; tell it the real one (the
        // SDL_WINDOWEVENT_SIZE_CHANGED that follows lays out again).
        SDL_SetWindowSize(window, w, h);
    }
    int32_t top = picture_top();
    s->set_top(top);
    frontend->screen().configure_screen(w, h > top ? h - top : 0, !fullscreen);
}

void DesktopApp::open_by_extension(const std::string& path) {
    const MediaKind kind = media_kind_of(path);
    note_opened(config, kind, path);
    if (kind == MediaKind::cartridge) frontend->insert_cartridge(0, path);
    else if (kind == MediaKind::tape) frontend->insert_tape_play(path);
    else if (kind == MediaKind::disk) frontend->insert_disk(0, path);
    else frontend->show_status("Drop: %s is not a cartridge or tape", file_name_of(path).c_str());
}

void DesktopApp::open_cartridge_dialog(int slot) {
    dialog = DialogPurpose::cartridge;
    dialog_slot = slot;
    ui.browser.open("Game Cartridge", media_filters(MediaKind::cartridge),
                    config.InitialCartDir.empty() ? program_dir : config.InitialCartDir);
}

void DesktopApp::open_tape_dialog(bool play) {
    dialog = play ? DialogPurpose::tape_play : DialogPurpose::tape_record;
    ui.browser.open(play ? "Data Recorder Tape [Play]" : "Data Recorder Tape [Rec]", media_filters(MediaKind::tape),
                    config.InitialTapeDir.empty() ? program_dir : config.InitialTapeDir, !play);
}

void DesktopApp::open_disk_dialog(int drive, bool blank) {
    dialog = blank ? DialogPurpose::disk_new : DialogPurpose::disk_insert;
    dialog_slot = drive;
    std::string title = std::string(drive ? "Drive B" : "Drive A") + (blank ? " [New Blank Disk]" : "");
    ui.browser.open(title, media_filters(MediaKind::disk),
                    config.InitialDiskDir.empty() ? program_dir : config.InitialDiskDir, blank);
}

void DesktopApp::open_state_dialog(bool save) {
    dialog = save ? DialogPurpose::state_save : DialogPurpose::state_load;
    // Saving asks before it replaces a state, ".kst" added to the name first.
    ui.browser.open(save ? "Save State" : "Load State", {{"Save States (*.kst)", "*.kst"}, {"All Files (*.*)", "*.*"}},
                    program_dir, save, ".kst");
}

void DesktopApp::dialog_result(const std::string& chosen) {
    if (!frontend || chosen.empty()) return;
    std::string path = full_long_path(chosen);
    std::string dir = directory_of(path);
    switch (dialog) {
    case DialogPurpose::cartridge:
        config.InitialCartDir = dir;
        add_recent(config.RecentCart[dialog_slot], path);
        frontend->insert_cartridge(dialog_slot, path);
        break;
    case DialogPurpose::tape_play:
    case DialogPurpose::tape_record:
        config.InitialTapeDir = dir;
        add_recent(config.RecentTape, path);
        if (dialog == DialogPurpose::tape_play) frontend->insert_tape_play(path);
        else frontend->insert_tape_record(path);
        break;
    case DialogPurpose::disk_insert:
    case DialogPurpose::disk_new:
        if (dialog == DialogPurpose::disk_new) {
            if (path.find('.', path.find_last_of('/') + 1) == std::string::npos) path += ".dsk";
            if (!frontend->create_blank_disk(path)) break;
        }
        config.InitialDiskDir = dir;
        if (frontend->insert_disk(dialog_slot, path)) add_recent(config.RecentDisk[dialog_slot], path);
        break;
    case DialogPurpose::state_save:
        frontend->save_state_file(path);  // the dialog added ".kst" to a bare name
        break;
    case DialogPurpose::state_load:
        if (frontend->load_state_file(path)) frontend->input().release_all_keys = true;
        break;
    case DialogPurpose::none: break;
    }
    dialog = DialogPurpose::none;
}

// "Rec 60fps" / "Rec 30fps" / "Rec 15fps" after the compressor was chosen:
// sound first, then video; the sound stops again when the video cannot start.
void DesktopApp::start_recordings(int32_t fps, const std::string& encoder) {
    if (!frontend || !recorder || recorder->recording()) return;
    recorder->encoder = encoder;
    recording_since = SDL_GetTicks();
    frontend->start_sound_recording();
    if (!recorder->start_video_recording(fps)) frontend->stop_sound_recording();
}

// The close request: full screen left, the machine and its host parts
// released, the configuration saved.
void DesktopApp::close() {
    if (done) return;
    if (window && !fullscreen && frontend) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window, &x, &y);
        config.WindowPosition = std::to_string(x) + "," + std::to_string(y);
    }
    if (fullscreen && window) SDL_SetWindowFullscreen(window, 0);
    fullscreen = false;
    hide_menu();
    if (window) SDL_HideWindow(window);
    // A run whose state was refused at start-up did not happen: nothing to save.
    if (frontend && exit_code == exit_ok && !command_line.save_state.empty() &&
        !frontend->save_state_file(command_line.save_state)) {
        std::fprintf(stderr, "kavtro: %s\n", frontend->status_text);
        exit_code = exit_cannot_open;
    }
    ui.inspector = nullptr;
    inspector.reset();
    if (frontend) machine_settings = frontend->settings;
    frontend.reset();  // the renderer goes with the screen, before the window
    input = nullptr;
    console = nullptr;
    recorder = nullptr;
    ui.shutdown();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    std::string message;
    if (!write_settings(program_dir, config, machine_settings, &message))
        std::fprintf(stderr, "kavtro: %s\n", message.c_str());
    done = true;
}

}  // namespace

int run_desktop(const CommandLine& cl, const std::string& program_dir) {
    DesktopApp app(cl, program_dir);
    return app.run();
}
