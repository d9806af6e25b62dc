/*
 * Carries a parsed command line out on a front end as a fixed sequence of steps, collecting
 * failures instead of stopping at the first. Failures clear the shared ok flag through the local
 * fail; media to be read report through open_failed, which calls fail and asks cannot_open_reason
 * for the cause. ok is looked at after the media and symbols, after the sound recording, and for
 * the final result. A refused save state leaves by its own return value without going through ok.
 */
#include "app/start_up.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/frontend.h"

// Looks for the cause afresh after an insert has failed, by opening the file once more. A regular
// file that opens is assumed to have been refused for its size or content.
std::string cannot_open_reason(const std::string& path, MediaKind kind) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; it then fails the
    // regular-file test below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return "not a regular file";
    // 4 << 20 is 4194304 bytes: a file of exactly that size is called not a cartridge image, one
    // byte more makes it too large.
    if (kind == MediaKind::cartridge) return st.st_size > (4 << 20) ? "larger than 4 MiB" : "not a cartridge image";
    return kind == MediaKind::disk ? "not a disk image" : "not a tape image";
}

StartUpResult apply_command_line(FRONTEND& fe, ConsoleHost* console, const CommandLine& cl, const StartUpHooks& hooks,
                                 std::vector<std::string>* failures) {
    bool ok = true;
    // The list may be null; ok is cleared either way, so the result does not depend on it.
    auto fail = [&](const std::string& what) {
        if (failures) failures->push_back(what);
        ok = false;
    };
    auto path_of = [&](const std::string& p) { return hooks.media_path ? hooks.media_path(p) : p; };
    auto open_failed = [&](const char* label, const std::string& typed, const std::string& path, MediaKind kind) {
        fail("cannot open " + typed);
        if (hooks.open_failed)
            hooks.open_failed(std::string(label) + ": cannot open " + typed + ": " + cannot_open_reason(path, kind));
    };

    if (cl.cpu_speed != fe.settings.cpu_speed_setting) {
        fe.settings.cpu_speed_setting = cl.cpu_speed;
        fe.apply_settings_to_devices();
    }
    // The RAM first: a new size powers it on anew, before the media go in.
    if (cl.ram_kib) fe.machine().set_ram_kib(static_cast<uint32_t>(cl.ram_kib));
    for (int slot = 0; slot < 2; ++slot) fe.set_cartridge_type(slot, cl.cart_type[slot]);
    // path refers to the caller's strings without copying them. The row order is the order of
    // insertion, and an unused option is an empty path.
    struct Medium {
        const std::string& path;
        int kind;  // 0, 1 cartridge slot; 2 tape to play; 3 tape to record; 4, 5 disk drive
        const char* label;
    } media[] = {{cl.cart1, 0, "Cart1"},     {cl.cart2, 1, "Cart2"},   {cl.tape, 2, "CMT"},
                 {cl.tape_record, 3, "CMT"}, {cl.disk[0], 4, "DiskA"}, {cl.disk[1], 5, "DiskB"}};
    for (const Medium& m : media) {
        if (m.path.empty()) continue;
        const std::string path = path_of(m.path);
        const bool opened = m.kind < 2    ? fe.insert_cartridge(m.kind, path)
                            : m.kind == 2 ? fe.insert_tape_play(path)
                            : m.kind == 3 ? fe.insert_tape_record(path)
                                          : fe.insert_disk(m.kind - 4, path);
        if (opened) continue;
        if (m.kind == 3) fail("cannot open " + m.path);  // a file to write: the status line says why
        else
            open_failed(m.label, m.path, path,
                        m.kind < 2    ? MediaKind::cartridge
                        : m.kind == 2 ? MediaKind::tape
                                      : MediaKind::disk);
    }
    // FILE comes after the table, so with both cart1 and a cartridge FILE given, slot 0 receives
    // two inserts and FILE's is the later.
    if (!cl.file.empty()) {
        const std::string path = path_of(cl.file);
        const MediaKind kind = media_kind_of(path);
        // Stays true for an unknown extension, whose failure is reported in its own branch, so
        // that open_failed below does not report it again.
        bool opened = true;
        if (kind == MediaKind::cartridge) {
            opened = fe.insert_cartridge(0, path);
        } else if (kind == MediaKind::tape) {
            opened = fe.insert_tape_play(path);
        } else if (kind == MediaKind::disk) {
            opened = fe.insert_disk(0, path);
        } else {
            fail(cl.file + ": not a cartridge, tape or disk file (by its extension)");
            if (hooks.open_failed)
                hooks.open_failed(cl.file + ": not a cartridge, tape or disk file (by its extension)");
        }
        // Only a file that opened goes into the recent lists.
        if (kind != MediaKind::none && opened && hooks.file_opened) hooks.file_opened(kind, path);
        if (!opened)
            open_failed(kind == MediaKind::cartridge ? "Cart1"
                        : kind == MediaKind::tape    ? "CMT"
                                                     : "DiskA",
                        cl.file, path, kind);
    }

    if (!cl.symbols.empty() && console) {
        // Lines that are not symbols are told of; the rest still load.
        std::string problems;
        const bool opened = console->load_symbols(path_of(cl.symbols), &problems);
        if (opened) {
            std::fprintf(stderr, "%s", problems.c_str());
        } else {
            fe.show_status("Debugger: Cannot open %s", cl.symbols.c_str());
            fail("cannot open " + cl.symbols + (problems.empty() ? "" : " (" + problems + ")"));
        }
    }

    if (!ok && hooks.stop_on_failure) return StartUpResult::failed;

    // A state that cannot be loaded leaves the machine as the media made it,
    // but the run it was meant to continue cannot happen.
    if (!cl.load_state.empty() && !fe.load_state_file(cl.load_state)) {
        if (failures) failures->push_back("cannot load " + cl.load_state);
        // Returned whatever stop_on_failure says, and in place of failed when an earlier step had
        // cleared ok.
        return StartUpResult::state_refused;
    }

    if (cl.debugger && console) console->start_console(0, true);

    if (!cl.wav.empty() && !fe.start_sound_recording(cl.wav)) fail("cannot write " + cl.wav);
    // With stop_on_failure set, earlier failures have already returned, so only the sound
    // recording can end the run here.
    if (!ok && hooks.stop_on_failure) return StartUpResult::failed;
    if (!cl.video.empty()) {
        fe.video().set_next_recording(cl.video, cl.video_codec);
        if (!fe.video().start_video_recording(cl.video_fps)) fail("cannot write " + cl.video);
    }
    return ok ? StartUpResult::ok : StartUpResult::failed;
}
