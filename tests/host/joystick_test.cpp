// SDL joysticks (virtual ones) through the desktop input backend into
// joy_state and on to the sound chip's port A, as a program reads them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>

#include "app/frontend.h"
#include "host/sdl_input.h"
#include "vor2/io.h"
#include "vor2/machine.h"

namespace {

struct Stick {
    int device_index = -1;
    SDL_Joystick* handle = nullptr;
};

class JoystickTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
    void TearDown() override {
        frontend.reset();
        for (auto& s : sticks) detach(s);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Two axes, four buttons, one hat.
    Stick attach() {
        Stick s;
        s.device_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1);
        EXPECT_GE(s.device_index, 0) << SDL_GetError();
        s.handle = SDL_JoystickOpen(s.device_index);
        EXPECT_NE(s.handle, nullptr) << SDL_GetError();
        return s;
    }
    void detach(Stick& s) {
        if (!s.handle) return;
        SDL_JoystickID id = SDL_JoystickInstanceID(s.handle);
        SDL_JoystickClose(s.handle);
        s.handle = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
    }

    void start() {
        HostParts parts;
        parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
        parts.input = [this](FRONTEND&) {
            auto b = std::make_unique<SdlInputBackend>();
            backend = b.get();
            return std::unique_ptr<InputBackend>(std::move(b));
        };
        frontend = std::make_unique<FRONTEND>("/nonexistent-kavtro-dir/", std::move(parts));
        machine = dynamic_cast<MACHINE*>(&frontend->devices());
        ASSERT_NE(machine, nullptr);
    }

    // Device events as the window's event handler passes them on.
    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) backend->device_event(e);
    }

    // Port A with port B bit 6 selecting joystick `port`, bits 0-6.
    uint32_t port_a(int port) {
        machine->io->port_write8(0xA0, 15);
        machine->io->port_write8(0xA1, port ? 0x40 : 0x00);
        machine->io->port_write8(0xA0, 14);
        return machine->io->port_read8(0xA2) & 0x7F;
    }

    Stick sticks[3];
    std::unique_ptr<FRONTEND> frontend;
    SdlInputBackend* backend = nullptr;
    MACHINE* machine = nullptr;
};

TEST_F(JoystickTest, TwoSticksReachJoyStateAndPortA) {
    sticks[0] = attach();
    sticks[1] = attach();
    start();
    EXPECT_EQ(frontend->input().joy_button_mask[0], 0x0Fu);  // four buttons

    // Stick 1: pushed down-left, first button.
    SDL_JoystickSetVirtualAxis(sticks[0].handle, 0, -32768);
    SDL_JoystickSetVirtualAxis(sticks[0].handle, 1, 32767);
    SDL_JoystickSetVirtualButton(sticks[0].handle, 0, SDL_PRESSED);
    // Stick 2: axes at rest, hat up-right, second button.
    SDL_JoystickSetVirtualHat(sticks[1].handle, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualButton(sticks[1].handle, 1, SDL_PRESSED);
    frontend->run_frame();
    EXPECT_EQ(frontend->joy_state[0], 0x02u | 0x04u | 0x10u);
    EXPECT_EQ(frontend->joy_state[1], 0x01u | 0x08u | 0x20u);
    // Active lines read 0, bit 6 reads 1.
    EXPECT_EQ(port_a(0), 0x40u | (~0x16u & 0x3F));
    EXPECT_EQ(port_a(1), 0x40u | (~0x29u & 0x3F));

    // The axis thresholds: 0x3FFF on the 0..0xFFFF range is not yet up.
    SDL_JoystickSetVirtualHat(sticks[1].handle, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualButton(sticks[1].handle, 1, SDL_RELEASED);
    const struct {
        int16_t y;
        uint32_t bits;
    } cases[] = {{0x3FFF - 32768, 0}, {0x3FFE - 32768, 1}, {0xBFFF - 32768, 0}, {0xC000 - 32768, 2}};
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(sticks[1].handle, 1, c.y);
        frontend->run_frame();
        EXPECT_EQ(frontend->joy_state[1], c.bits) << "y " << c.y;
        EXPECT_EQ(port_a(1), 0x40u | (~c.bits & 0x3F)) << "y " << c.y;
    }
}

TEST_F(JoystickTest, StickPluggedInAfterStartIsRead) {
    start();
    sticks[0] = attach();
    pump();
    SDL_JoystickSetVirtualButton(sticks[0].handle, 1, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(sticks[0].handle, 0, 32767);
    frontend->run_frame();
    EXPECT_EQ(frontend->joy_state[0], 0x08u | 0x20u);
    EXPECT_EQ(frontend->joy_state[1], 0u);
    EXPECT_EQ(port_a(0), 0x40u | (~0x28u & 0x3F));
}

TEST_F(JoystickTest, UnpluggingTheFirstStickLeavesTheSecondOnItsOwnPort) {
    sticks[0] = attach();
    sticks[1] = attach();
    start();
    SDL_JoystickSetVirtualButton(sticks[1].handle, 0, SDL_PRESSED);
    frontend->run_frame();
    EXPECT_EQ(frontend->joy_state[0], 0u);
    EXPECT_EQ(frontend->joy_state[1], 0x10u);

    detach(sticks[0]);
    pump();
    frontend->run_frame();
    EXPECT_EQ(frontend->joy_state[0], 0u);  // not a copy of the second stick
    EXPECT_EQ(frontend->joy_state[1], 0x10u);

    // A new stick takes the free port.
    sticks[2] = attach();
    pump();
    SDL_JoystickSetVirtualAxis(sticks[2].handle, 1, -32768);
    frontend->run_frame();
    EXPECT_EQ(frontend->joy_state[0], 0x01u);
    EXPECT_EQ(frontend->joy_state[1], 0x10u);
}

}  // namespace
