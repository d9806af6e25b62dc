/*
 * Builds the menu bar as plain data and later brings one popup at a time up to date with the
 * program's state and settings. load_menu_bar fills the popups with their starting items;
 * refresh_popup_menu edits the popup at a given position in place, so its cases must agree with
 * the order used at loading. Items are looked up by id rather than by place, which lets a refresh
 * remove and insert entries. Related choices have consecutive ids, and a setting is added to the
 * first id of its group to find the chosen item.
 */
#include "host/menu_model.h"

#include <algorithm>
#include <cstdio>

#include "app/host_config.h"
#include "ground/cart_type.h"
#include "ground/host_link.h"
#include "host/commands.h"
#include "host/screen_layout.h"

// Separators are passed over because they carry id 0 and must not answer a lookup. Items inside
// submenus are not searched; submenu() leads to those. The pointer leads into `items`, so a later
// append, insert or removal can leave it dangling.
MenuItem* Popup::find(int32_t id) {
    for (auto& item : items)
        if (!item.separator && item.id == id) return &item;
    return nullptr;
}

const MenuItem* Popup::find(int32_t id) const { return const_cast<Popup*>(this)->find(id); }

void Popup::remove(int32_t id) {
    // An unknown id changes nothing, so a caller can clear a whole range of ids without knowing
    // which entries are present.
    auto it = std::find_if(items.begin(), items.end(), [id](const MenuItem& m) { return !m.separator && m.id == id; });
    if (it != items.end()) items.erase(it);
}

void Popup::append(MenuItem item) { items.push_back(std::move(item)); }

void Popup::insert_before(int32_t before, MenuItem item) {
    auto it = std::find_if(items.begin(), items.end(),
                           [before](const MenuItem& m) { return !m.separator && m.id == before; });
    items.insert(it, std::move(item));
}

void Popup::enable(int32_t id, bool on) {
    if (MenuItem* m = find(id)) m->enabled = on;
}

void Popup::check(int32_t id, bool on) {
    if (MenuItem* m = find(id)) {
        m->checked = on;
        // Clears a bullet that check_radio may have set, since the two marks share `checked`.
        m->radio = false;
    }
}

void Popup::check_radio(int32_t first, int32_t last, int32_t id) {
    // An `id` outside first..last matches nothing, so the whole group is cleared; the Screen popup
    // relies on this when no mode applies.
    for (auto& m : items) {
        if (m.separator || m.id < first || m.id > last) continue;
        m.checked = m.id == id;
        m.radio = m.checked;
    }
}

std::vector<MenuItem>* Popup::submenu(int32_t id) {
    MenuItem* m = find(id);
    // An empty submenu counts as none, so a caller that takes the items out must put some back
    // before the next lookup.
    return m && !m->submenu.empty() ? &m->submenu : nullptr;
}

namespace {

MenuItem item(int32_t id, const char* label) { return MenuItem{id, label}; }
MenuItem separator() { return MenuItem{0, "", true}; }

}  // namespace

MenuBar load_menu_bar() {
    MenuBar bar;
    Popup& control = bar.popups[0];
    control.title = "Control";
    control.items = {item(cmd::reset, "Reset"),
                     separator(),
                     item(cmd::save_state, "Save State..."),
                     item(cmd::load_state, "Load State..."),
                     item(cmd::quick_save, "Quick Save"),
                     item(cmd::quick_load, "Quick Load"),
                     item(cmd::rewind, "Rewind"),
                     separator()};
    static const char* speeds[] = {"CPU x1", "CPU x2", "CPU x4", "CPU x8", "CPU x16"};
    // The refresh forms the same sum from cpu_speed_setting, so the array must stay in the order
    // of the setting: 2 marks "CPU x4".
    for (int i = 0; i < 5; ++i) control.append(item(cmd::cpu_x1 + i, speeds[i]));
    for (auto m : {separator(), item(cmd::paste, "Paste"), item(cmd::stop_paste, "Stop"), separator(),
                   item(cmd::debug_main_cpu, "Debug Main CPU"), item(cmd::close_debugger, "Close Debugger"),
                   separator(), item(cmd::exit, "Exit")})
        control.append(m);

    for (int slot = 0; slot < 2; ++slot) {
        Popup& cart = bar.popups[1 + slot];
        cart.title = slot == 0 ? "Cart #1" : "Cart #2";
        MenuItem type = item(cmd::cart_type_menu[slot], "Type");
        // The id is built from the scheme's enum value, not from its place in the table, because
        // the refresh compares it with cart_type.
        for (const CartScheme& s : cart_schemes)
            type.submenu.push_back(item(cmd::cart_type_first[slot] + static_cast<int32_t>(s.type), s.name));
        cart.items = {item(cmd::cart_insert[slot], "Insert"), item(cmd::cart_eject[slot], "Eject"), type, separator(),
                      item(cmd::cart_recent[slot], "Recent")};
    }

    Popup& tape = bar.popups[3];
    tape.title = "CMT";
    tape.items = {item(cmd::tape_play, "Play"),
                  item(cmd::tape_rec, "Rec"),
                  item(cmd::tape_eject, "Eject"),
                  separator(),
                  item(cmd::wave_shaper, "Waveform Shaper"),
                  separator(),
                  item(cmd::tape_recent, "Recent")};

    Popup& screen = bar.popups[4];
    screen.title = "Screen";
    screen.items = {item(cmd::video_rec60, "Rec 60fps"),
                    item(cmd::video_rec30, "Rec 30fps"),
                    item(cmd::video_rec15, "Rec 15fps"),
                    item(cmd::video_stop, "Stop"),
                    item(cmd::capture, "Capture"),
                    item(cmd::capture_png, "Capture as PNG"),
                    separator()};
    char label[64];
    for (int i = 0; i < 8; ++i) {
        // Offset i stands for scale i + 1, so window_x1 + 2 is "Window x3". The buffer can be
        // reused because each item keeps its label in a std::string.
        std::snprintf(label, sizeof label, "Window x%d", i + 1);
        screen.append(item(cmd::window_x1 + i, label));
    }
    screen.append(separator());
    // Placeholders, one for each mode the list can hold; the refresh writes real sizes into them
    // or removes them.
    for (int i = 0; i < DisplayModeList::capacity; ++i) {
        std::snprintf(label, sizeof label, "Fullscreen %d", i + 1);
        screen.append(item(cmd::fullscreen_first + i, label));
    }
    for (auto m :
         {separator(), item(cmd::stretch_first, "Dot By Dot"), item(cmd::stretch_first + 1, "Stretch (Aspect)"),
          item(cmd::stretch_first + 2, "Stretch (Fill)"), separator(),
          // The accelerated renderer stands where Direct3D 9 stood;
          // the command id and INI key are kept.
          item(cmd::use_d3d9, "Use Accelerated Renderer"), item(cmd::wait_vsync, "Wait Vsync")})
        screen.append(m);

    Popup& sound = bar.popups[5];
    sound.title = "Sound";
    sound.items = {item(cmd::sound_rec, "Rec"), item(cmd::sound_stop, "Stop"), separator()};
    static const char* rates[] = {"2000Hz", "4000Hz", "8000Hz", "11025Hz", "22050Hz", "44100Hz", "48000Hz", "96000Hz"};
    // The array index is the value of config.Frequency, so 5 marks "44100Hz"; config.Latency
    // indexes the latencies below in the same way.
    for (int i = 0; i < 8; ++i) sound.append(item(cmd::rate_first + i, rates[i]));
    sound.append(separator());
    static const char* latencies[] = {"50msec", "100msec", "200msec", "300msec", "400msec"};
    for (int i = 0; i < 5; ++i) sound.append(item(cmd::latency_first + i, latencies[i]));

    Popup& debug = bar.popups[6];
    debug.title = "Debug";
    static const char* windows[] = {"CPU", "Memory", "Video", "Sound"};
    for (int i = 0; i < 4; ++i) debug.append(item(cmd::debug_window_first + i, windows[i]));

    // Last, so the other titles keep their places.
    Popup& disk = bar.popups[7];
    disk.title = "Disk";
    for (int drive = 0; drive < 2; ++drive) {
        // The drive's own items sit one level down, out of reach of disk.find(), so the refresh
        // has to go through submenu().
        MenuItem d = item(cmd::disk_drive_menu[drive], drive ? "Drive B" : "Drive A");
        d.submenu = {item(cmd::disk_insert[drive], "Insert..."), item(cmd::disk_eject[drive], "Eject"),
                     item(cmd::disk_new[drive], "New Blank Disk..."), separator(),
                     item(cmd::disk_recent[drive], "Recent")};
        disk.append(d);
    }
    return bar;
}

// For example, "/home/user/games/x.rom" has 22 characters. With max_chars 21 the head is "/home/",
// the room is 21 - 6 - 3 = 12 and the last 12 characters are "/games/x.rom", which gives
// "/home/.../games/x.rom". With 20 the room is 11, the tail "games/x.rom" lacks its leading slash,
// and it is cut to "/x.rom".
std::string shorten_path_middle(const std::string& path, size_t max_chars) {
    // This return also takes the empty path, so path[0] below is valid. For longer paths max_chars
    // must be at least 3, the length of the gap, or `room` wraps round.
    if (path.size() <= max_chars) return path;
    static const std::string gap = "...";
    // The head: up to and with the first folder's slash ("/home/").
    size_t head_end = path.find('/', path[0] == '/' ? 1 : 0);
    std::string head = head_end == std::string::npos ? "" : path.substr(0, head_end + 1);
    // A head that would leave fewer than two characters for the tail is dropped, and the tail gets
    // its space.
    if (head.size() + gap.size() + 1 >= max_chars) head.clear();
    const size_t room = max_chars - head.size() - gap.size();
    // The tail: whole folders from the end while they fit, else the end of
    // the name itself.
    std::string tail = path.substr(path.size() - room);
    size_t slash = tail.find('/');
    // Starting at the first slash drops a folder name that lost its beginning. A slash in the last
    // place is ignored, as the tail would shrink to that slash alone. Without a slash the tail
    // lies inside the file name and is kept as it is.
    if (slash != std::string::npos && slash + 1 < tail.size()) tail = tail.substr(slash);
    return head + gap + tail;
}

namespace {

// Old entries go first, then the filled ones are appended, so the recent group must be the last in
// its popup. `first` is also the id of the "Recent" item made at loading, which the first refresh
// therefore takes away.
void refresh_recent(Popup& popup, int32_t first, const std::string (&list)[8]) {
    for (int i = 0; i < 8; ++i) popup.remove(first + i);
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        if (list[i].empty()) continue;
        // The id keeps the index in the list even when earlier places are empty: list[1] gets
        // first + 1 whether or not list[0] is filled.
        MenuItem m{first + i, shorten_path_middle(list[i], recent_label_chars)};
        if (m.label != list[i]) m.tooltip = list[i];
        popup.append(m);
        any = true;
    }
    // Grayed, and given an id of the group so that the next refresh removes it.
    if (!any) popup.append(MenuItem{first, "None", false, false});
}

}  // namespace

const char* menu_shortcut(int32_t id) {
    switch (id) {
    case cmd::quick_save: return "F11";
    case cmd::quick_load: return "F12";
    case cmd::rewind: return "Page Up";
    default: return nullptr;
    }
}

void refresh_popup_menu(Popup& popup, int32_t position, const MenuContext& c, const HostConfig& config,
                        const MachineSettings& machine) {
    switch (position) {
    case 0:
        // A setting out of range leaves the bullets as they were; the two sound settings below
        // follow the same rule.
        if (machine.cpu_speed_setting >= 0 && machine.cpu_speed_setting <= 4)
            popup.check_radio(cmd::cpu_x1, cmd::cpu_x1 + 4, cmd::cpu_x1 + machine.cpu_speed_setting);
        for (int32_t id : {cmd::save_state, cmd::load_state, cmd::quick_save, cmd::quick_load})
            popup.enable(id, c.frontend);
        popup.enable(cmd::rewind, c.frontend && c.rewind_available);
        popup.enable(cmd::paste, c.frontend && !c.paste_running);
        popup.enable(cmd::stop_paste, c.frontend && c.paste_running);
        popup.enable(cmd::debug_main_cpu, c.frontend && !c.debugger_active && c.has_debugger);
        popup.enable(cmd::close_debugger, c.debugger_active);
        break;
    case 1:
    case 2: {
        int slot = position - 1;
        refresh_recent(popup, cmd::cart_recent[slot], config.RecentCart[slot]);
        popup.enable(cmd::cart_eject[slot], c.cart_inserted[slot]);
        // Looked up after refresh_recent, whose removals and appends can move the items this
        // pointer leads into.
        if (std::vector<MenuItem>* types = popup.submenu(cmd::cart_type_menu[slot])) {
            for (MenuItem& m : *types) {
                m.checked = m.id == cmd::cart_type_first[slot] + c.cart_type[slot];
                m.radio = m.checked;
            }
            // "auto" names the scheme it chose for the image in the slot.
            std::string automatic = cart_type_name(CartType::auto_detect);
            // The label starts from the bare name at each refresh, so bracketed schemes do not
            // pile up. It goes into entry 0, so cart_schemes must list the automatic choice first.
            if (c.cart_inserted[slot] && c.cart_type[slot] == static_cast<int32_t>(CartType::auto_detect))
                automatic += std::string(" (") + cart_type_name(static_cast<CartType>(c.cart_scheme[slot])) + ")";
            (*types)[0].label = automatic;
        }
        break;
    }
    case 3:
        refresh_recent(popup, cmd::tape_recent, config.RecentTape);
        popup.enable(cmd::tape_eject, c.tape_open);
        popup.check(cmd::wave_shaper, machine.WaveShaper);
        break;
    case 4: {
        for (int32_t id : {cmd::video_rec60, cmd::video_rec30, cmd::video_rec15})
            popup.enable(id, c.frontend && !c.video_recording);
        popup.enable(cmd::video_stop, c.video_recording);
        // "Window x1" stays as the anchor for the group. The larger scales are taken out and put
        // back if they fit, so a changed desktop size takes effect.
        for (int i = 1; i < 8; ++i) popup.remove(cmd::window_x1 + i);
        char label[64];
        int32_t last_window = cmd::window_x1;
        for (int i = 1; i < 8; ++i) {
            if (!window_scale_fits(i, c.desktop_width, c.desktop_height)) continue;
            std::snprintf(label, sizeof label, "Window x%d", i + 1);
            // Right after the previous scale, so the scales stay one group.
            auto after = std::find_if(popup.items.begin(), popup.items.end(),
                                      [last_window](const MenuItem& m) { return !m.separator && m.id == last_window; });
            // If the previous scale is not found the item goes to the end, since `after + 1` would
            // step past end().
            popup.items.insert(after == popup.items.end() ? after : after + 1, MenuItem{cmd::window_x1 + i, label});
            last_window = cmd::window_x1 + i;
        }
        // Without a mode list the count is 0 and the loop below removes the whole fullscreen
        // group.
        int32_t count = c.modes ? c.modes->count : 0;
        // The upper end of the radio group: the last fullscreen entry kept, or the last window
        // scale when there is none.
        int32_t last_kept = last_window;
        for (int j = 0; j < DisplayModeList::capacity; ++j) {
            int32_t id = cmd::fullscreen_first + j;
            if (j < count) {
                if (MenuItem* m = popup.find(id)) {
                    std::snprintf(label, sizeof label, "Fullscreen %dx%d", c.modes->width[j], c.modes->height[j]);
                    m->label = label;
                    m->enabled = !c.fullscreen;
                    last_kept = id;
                }
            } else {
                popup.remove(id);
            }
        }
        // Modes 0 to 7 are window scales, and modes from 8 on index the display modes. Mode 8
        // gives window_x1 + 10, so fullscreen_first must have that value for the bullet to land on
        // the first display mode. For other modes `current` stays 0.
        int32_t mode = config.WindowMode;
        int32_t current = 0;
        if (mode >= 0 && mode <= 7) current = cmd::window_x1 + mode;
        else if (mode >= 8 && mode < 8 + count) current = cmd::window_x1 + 2 + mode;
        popup.check_radio(cmd::window_x1, last_kept, current);
        popup.check(cmd::use_d3d9, config.UseD3D9);
        popup.check(cmd::capture_png, config.CapturePng);
        popup.check(cmd::wait_vsync, config.WaitVSync);
        // A StretchType outside 0 to 2 matches none of the three items, so all their bullets go.
        popup.check_radio(cmd::stretch_first, cmd::stretch_first + 2, cmd::stretch_first + config.StretchType);
        break;
    }
    case 5:
        popup.enable(cmd::sound_rec, !c.sound_recording);
        popup.enable(cmd::sound_stop, c.sound_recording);
        if (config.Frequency >= 0 && config.Frequency <= 7)
            popup.check_radio(cmd::rate_first, cmd::rate_first + 7, cmd::rate_first + config.Frequency);
        if (config.Latency >= 0 && config.Latency <= 4)
            popup.check_radio(cmd::latency_first, cmd::latency_first + 4, cmd::latency_first + config.Latency);
        break;
    case 7:
        for (int drive = 0; drive < 2; ++drive) {
            popup.enable(cmd::disk_drive_menu[drive], c.disk_unit);
            std::vector<MenuItem>* items = popup.submenu(cmd::disk_drive_menu[drive]);
            if (!items) continue;
            // The submenu's items move into a temporary Popup so that refresh_recent and enable
            // can work on them, then move back. They cannot come back empty, as refresh_recent
            // leaves at least "None".
            Popup drive_popup{"", std::move(*items)};
            refresh_recent(drive_popup, cmd::disk_recent[drive], config.RecentDisk[drive]);
            drive_popup.enable(cmd::disk_eject[drive], c.disk_inserted[drive]);
            *items = std::move(drive_popup.items);
        }
        break;
    case 6:
        // DebugWindow[i] follows the order of the names given at loading: CPU, Memory, Video,
        // Sound.
        for (int i = 0; i < 4; ++i) {
            popup.enable(cmd::debug_window_first + i, c.frontend);
            popup.check(cmd::debug_window_first + i, config.DebugWindow[i]);
        }
        break;
    default: break;
    }
}
