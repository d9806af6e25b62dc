// Menu command ids of the main window.
#pragma once

#include <cstdint>

namespace cmd {
inline constexpr int32_t toggle_fullscreen = 104;  // Alt+Enter
inline constexpr int32_t reset = 40001;
inline constexpr int32_t paste = 40003;
inline constexpr int32_t stop_paste = 40004;
inline constexpr int32_t exit = 40007;
inline constexpr int32_t debug_main_cpu = 40011;
inline constexpr int32_t close_debugger = 40015;
// Five ids in a row. The offset from cpu_x1 is not the factor: 40045 has offset 4 but means x16.
inline constexpr int32_t cpu_x1 = 40041;  // .. 40045 "CPU x16"
inline constexpr int32_t save_state = 40051;
inline constexpr int32_t load_state = 40052;
inline constexpr int32_t quick_save = 40053;  // F11
inline constexpr int32_t quick_load = 40054;  // F12
inline constexpr int32_t rewind = 40055;      // Page Up
// The paired ids lie ten apart, and each ten holds insert, eject and the recent list for one
// index.
inline constexpr int32_t cart_insert[2] = {40921, 40931};
inline constexpr int32_t cart_eject[2] = {40922, 40932};
// The first list ends at 40930, right below cart_insert[1], and the second at 40940, right below
// tape_play, so a ninth entry would collide.
inline constexpr int32_t cart_recent[2] = {40923, 40933};      // 8 ids each
inline constexpr int32_t cart_type_menu[2] = {40960, 40970};   // the "Type" submenus
inline constexpr int32_t cart_type_first[2] = {40961, 40971};  // 6 ids each: auto, flat, bank8, ...
inline constexpr int32_t tape_play = 40941;
inline constexpr int32_t tape_rec = 40942;
inline constexpr int32_t tape_eject = 40943;
inline constexpr int32_t wave_shaper = 40946;
inline constexpr int32_t tape_recent = 40951;  // .. 40958
inline constexpr int32_t video_rec60 = 41001;
inline constexpr int32_t video_rec30 = 41002;
inline constexpr int32_t video_rec15 = 41003;
inline constexpr int32_t video_stop = 41004;
inline constexpr int32_t capture = 41005;
inline constexpr int32_t capture_png = 41006;       // "Capture as PNG"
// The offset plus one is the factor: 41018 - 41011 + 1 = 8.
inline constexpr int32_t window_x1 = 41011;         // .. 41018 "Window x8"
// At most 32 entries fit, as use_d3d9 follows directly after 41052.
inline constexpr int32_t fullscreen_first = 41021;  // .. 41052
inline constexpr int32_t use_d3d9 = 41053;
inline constexpr int32_t wait_vsync = 41054;
inline constexpr int32_t stretch_first = 41055;  // .. 41057
inline constexpr int32_t sound_rec = 41101;
inline constexpr int32_t sound_stop = 41102;
inline constexpr int32_t rate_first = 41111;                   // .. 41118
inline constexpr int32_t latency_first = 41121;                // .. 41125
// Same order as DebugWindows::Window, so id - debug_window_first is the window: 41203 gives 2,
// video. Reordering one means reordering the other.
inline constexpr int32_t debug_window_first = 41201;           // .. 41204: CPU, Memory, Video, Sound
inline constexpr int32_t disk_drive_menu[2] = {41300, 41310};  // the "Drive A" / "Drive B" submenus
inline constexpr int32_t disk_insert[2] = {41301, 41311};
inline constexpr int32_t disk_eject[2] = {41302, 41312};
inline constexpr int32_t disk_new[2] = {41303, 41313};
// 41321 to 41328 for the first drive, 41331 to 41338 for the second.
inline constexpr int32_t disk_recent[2] = {41321, 41331};  // 8 ids each
}  // namespace cmd
