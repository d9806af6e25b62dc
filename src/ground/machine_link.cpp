/*
 * Default save-state calls that hand the work to the device list and return its results unchanged.
 */
#include "ground/machine_link.h"

#include "ground/device.h"

DEVICE* MachineLink::save_state(StateWriter& writer) { return devices().save_devices(writer); }

bool MachineLink::load_state(const uint8_t* bytes, size_t size, bool has_media, std::string* reason, size_t* used) {
    return devices().load_devices(bytes, size, has_media, reason, used);
}
