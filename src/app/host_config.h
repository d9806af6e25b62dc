// HostConfig: the desktop's and the front end's settings and recent-file
// lists, named after their keys in "kavtro.ini" (the machine's own settings
// are the MachineSettings of ground/host_link.h).  The program that runs
// keeps one: loaded first at start-up, saved once at close.
#pragma once

#include <cstdint>
#include <string>

struct HostConfig {
    std::string InitialCartDir;
    std::string RecentCart[2][8];
    std::string InitialTapeDir;
    std::string RecentTape[8];
    std::string InitialDiskDir;
    std::string RecentDisk[2][8];  // drives A and B
    int32_t WindowMode = 0;
    bool UseD3D9 = true;
    bool WaitVSync = false;
    int32_t StretchType = 1;
    bool CapturePng = true;  // a settings file written before the key keeps BMP
    int32_t Frequency = 6;
    int32_t Latency = 1;
    // The desktop's Debug windows that are open: CPU, memory, video, sound.
    bool DebugWindow[4] = {false, false, false, false};
    // Where the window stood at the last close ("x,y" of its client area);
    // empty: centred.
    std::string WindowPosition;
    // The note on files left in a build folder was shown.
    bool OldPlaceNote = false;
};
