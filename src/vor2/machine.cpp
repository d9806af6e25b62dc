/*
 * Creates the machine's devices, joins them and hands front-end requests on to them. Both
 * constructors run build, which allocates the devices, wires signals, slots, ports and processor
 * links, and initialises last; the wiring relies on the pointers set before it. Signals then pass
 * between devices through their output lists, so a write to PPI port C reaches its receivers
 * without code here. Vor2Link holds the MACHINE and answers the front end by calling the device
 * concerned, or MACHINE where a reset has to follow.
 */
#include "vor2/machine.h"

#include <string>

#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/data_file.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "sound/wave5.h"
#include "sound/ym2203.h"
#include "tape/datarec.h"
#include "video/v99x8.h"
#include "vor2/boot_rom.h"
#include "vor2/i8255.h"
#include "vor2/io.h"
#include "vor2/joystick.h"
#include "vor2/keyboard.h"
#include "vor2/memory.h"
#include "vor2/not_gate.h"
#include "vor2/pcm1bit.h"
#include "vor2/radevorod.h"
#include "vor2/ram_mapper.h"
#include "vor2/rp5c01.h"
#include "vor2/rtcif.h"
#include "vor2/slot_cart.h"
#include "vor2/slot_disk.h"
#include "vor2/slot_rommain.h"
#include "vor2/slot_romsub.h"

MACHINE::MACHINE(HostLink* frontend_) : frontend(frontend_) { build(boot_rom_image, boot_rom_image_size); }

MACHINE::MACHINE(HostLink* frontend_, const uint8_t* boot_image, std::size_t boot_size) : frontend(frontend_) {
    build(boot_image, boot_size);
}

// A device must be created before any line that wires it: the device members hold no valid address
// until assigned here, except disk, which starts as nullptr.
void MACHINE::build(const uint8_t* boot_image, std::size_t boot_size) {
    // Creation order = device_id order = the order of the chunks in a save
    // state.  The null device comes first (every port and slot starts on
    // it), the scheduler second (the devices that need it are handed it).
    null_device = new IDLE_DEVICE(frontend, this);
    scheduler = new Scheduler(frontend, this);
    datarec = new DATAREC(frontend, this, *scheduler);
    ppi = new I8255(frontend, this);
    io = new IO(frontend, this, *null_device);
    not_gate = new NOT(frontend, this);
    psg = new YM2203(frontend, this, *scheduler);
    pcm = new PCM1BIT(frontend, this, *scheduler);
    vdp = new V99X8(frontend, this, *scheduler);
    rtc = new RP5C01(frontend, this, *scheduler);
    rtcif = new RTCIF(frontend, this);
    radevorod = new RADEVOROD(frontend, this);
    cpu = new Z80(frontend, this);
    joystick = new JOYSTICK(frontend, this, *scheduler);
    keyboard = new KEYBOARD(frontend, this, *scheduler);
    memory = new MEMORY(frontend, this, *null_device);
    rom_main = new SLOT_ROMMAIN(frontend, this);
    carts[0] = new SLOT_CART(frontend, this);
    carts[1] = new SLOT_CART(frontend, this);
    rom_sub = new SLOT_ROMSUB(frontend, this);
    ram_slot = new RAM_MAPPER(frontend, this);
    // kib is tested for being positive before the cast, since -1 would turn into 4294967295. For a
    // refused value such as 100, set_size_kib is not called and the mapper keeps the size it was
    // constructed with.
    if (frontend) {
        const int32_t kib = frontend->settings.RamKiB;
        if (kib > 0 && RAM_MAPPER::valid_kib(static_cast<uint32_t>(kib)))
            ram_slot->set_size_kib(static_cast<uint32_t>(kib));
        else
            frontend->show_status("RAM: RamKiB=%d is not a power of two from 64 to 4096: %u KiB", kib,
                                  RAM_MAPPER::default_kib);
    }
    empty_slot = new IDLE_DEVICE(frontend, this);

    // Scheduler tables.
    scheduler->cpu_table[0] = {cpu, cpu_clock, 0, 0};
    scheduler->cpu_count = 1;
    scheduler->add_sound_device(psg);
    scheduler->add_sound_device(pcm);

    // Signal fan-out; port C's receivers are served in this order.
    datarec->add_output_shifted(datarec->outputs, psg, YM2203_IN_PORT_A, YM2203_PORT_A_CASSETTE, 0);
    ppi->add_output_shifted(ppi->ports[I8255::PORT_A].outputs, memory, MEMORY_IN_SLOT_SELECT, 0xFF, 0);
    ppi->add_output_shifted(ppi->ports[I8255::PORT_C].outputs, keyboard, KEYBOARD_IN_ROW_SELECT, 0x0F, 0);
    // The inverter stands between port C and the recorder: bit 4 at 0 gives all ones, of which
    // mask 0x01 passes a 1 as motor on; bit 4 at 1 gives 0.
    ppi->add_output_shifted(ppi->ports[I8255::PORT_C].outputs, not_gate, NOT_IN_INPUT, 0x10, 0);
    not_gate->add_output_shifted(not_gate->outputs, datarec, DATAREC_IN_MOTOR, 0x01, 0);
    ppi->add_output_shifted(ppi->ports[I8255::PORT_C].outputs, datarec, DATAREC_IN_WRITE, 0x20, 0);
    ppi->add_output_shifted(ppi->ports[I8255::PORT_C].outputs, pcm, PCM1BIT_IN_SIGNAL, 0x80, 0);
    psg->add_output_shifted(psg->port_b.outputs, joystick, JOYSTICK_IN_PORT_SELECT, YM2203_PORT_B_JOYSTICK_SELECT, 0);
    joystick->add_output(joystick->outputs, psg, YM2203_IN_PORT_A, YM2203_PORT_A_JOYSTICK);
    keyboard->add_output(keyboard->column_outputs, ppi, I8255_IN_PORT_B, 0xFF);
    keyboard->add_output(keyboard->stop_outputs, cpu, Z80_IN_NMI, 0x01);
    vdp->add_output_shifted(vdp->outputs, cpu, Z80_IN_IRQ, 0x01, 0);

    // Slot map.
    memory->expanded[0] = memory->expanded[1] = memory->expanded[2] = false;
    memory->expanded[3] = true;
    // Slots 0 to 2 are not expanded, so MEMORY takes secondary slot 0 for them and looks only at
    // entries 0, 4 and 8; slot 3 uses 12 to 15.
    memory->slot_devices[0] = rom_main;
    memory->slot_devices[4] = carts[0];
    memory->slot_devices[8] = carts[1];
    memory->slot_devices[12] = ram_slot;
    // Entry 14 is provisional: the disk unit takes it over further down when its ROM file is
    // found.
    memory->slot_devices[13] = memory->slot_devices[14] = empty_slot;
    memory->slot_devices[15] = rom_sub;

    rtcif->rtc = rtc;
    io->map_ports(rtcif, 0xB4, 0xB5);
    io->map_ports(radevorod, 0x00, 0x01);

    // Processor links; no device drives the bus in the interrupt acknowledge
    // (the Z80's default), so interrupt mode 2 reads its vector at I * 256 + 0xFF.
    cpu->memory_bus = memory;
    cpu->io_bus = io;
    cpu->debugger = new DEBUGGER(frontend, this);

    // The wave sound chips of the two cartridge slots, heard only when a
    // bank8-wave cartridge switches one on.
    for (int i = 0; i < 2; ++i) {
        waves[i] = new WAVE5(frontend, this, *scheduler);
        carts[i]->wave = waves[i];
        // Mask 0 is enough because MEMORY acts on this id alone, reading neither data nor mask,
        // and asks the slot devices for their banks anew.
        carts[i]->add_output(carts[i]->bank_outputs, memory, MEMORY_IN_BANKS_CHANGED, 0);
        scheduler->add_sound_device(waves[i], &waves[i]->audible);
    }

    // The memory mapper's page registers.
    io->map_ports(ram_slot, 0xFC, 0xFF);
    ram_slot->add_output(ram_slot->bank_outputs, memory, MEMORY_IN_BANKS_CHANGED, 0);

    // The disk drive unit, last in the list, so a machine without it keeps
    // the chunks of a state where they were.
    uint64_t disk_rom_length = 0;
    // An empty file counts as no disk unit. disk then stays nullptr, which the Vor2Link methods
    // test before use.
    if (data_file_length(program_file(frontend, SLOT_DISK::file_name), &disk_rom_length) && disk_rom_length > 0) {
        disk = new SLOT_DISK(frontend, this, *scheduler);
        memory->slot_devices[14] = disk;
    }

    io->map_ports(vdp, 0x98, 0x9B);
    io->map_ports(ppi, 0xA8, 0xAB);
    io->write_ports[0xA0] = PortEntry{psg, 0};
    io->write_ports[0xA1] = PortEntry{psg, 1};
    io->read_ports[0xA2] = PortEntry{psg, 1};

    // Set before init_devices so that the main ROM slot has its substitute when it is initialised;
    // the report comes last because it reads what the ROM slots have loaded.
    rom_main->set_fallback_image(boot_image, boot_size);
    init_devices();
    report_missing_roms(boot_image && boot_size > 0);
}

// Without a front end there is no status line to write to, so nothing is reported. boot_running
// says that a non-empty boot image was supplied, not that it is in use; that also takes a missing
// main ROM, tested further down.
void MACHINE::report_missing_roms(bool boot_running) {
    if (!frontend) return;
    // A ROM of another size still runs (cut, or padded with 0xFF) but is named.
    auto check_size = [this](bool loaded, const char* name, uint64_t length, size_t expected) {
        if (loaded && length != expected)
            frontend->show_status("%s: %llu bytes, expected %zu", name, static_cast<unsigned long long>(length),
                                  expected);
    };
    check_size(rom_main->file_loaded, SLOT_ROMMAIN::file_name, rom_main->file_length, SLOT_ROMMAIN::image_size);
    check_size(rom_sub->file_loaded, SLOT_ROMSUB::file_name, rom_sub->file_length, SLOT_ROMSUB::image_size);
    if (rom_main->file_loaded && rom_sub->file_loaded) return;
    std::string names;
    if (!rom_main->file_loaded) names = SLOT_ROMMAIN::file_name;
    if (!rom_sub->file_loaded)
        names += names.empty() ? SLOT_ROMSUB::file_name : std::string(", ") + SLOT_ROMSUB::file_name;
    const std::string dir = frontend->program_dir.empty() ? std::string("./") : frontend->program_dir;
    // With only the sub ROM missing the second wording is used even if a boot image was supplied,
    // because the main ROM was loaded.
    if (!rom_main->file_loaded && boot_running)
        frontend->show_status("Cannot read %s in %s: built-in boot ROM running", names.c_str(), dir.c_str());
    else frontend->show_status("Cannot read %s in %s", names.c_str(), dir.c_str());
}

void MACHINE::reset_machine() { reset_devices(); }

// psg->chip is configured only if it exists, while generator_clock is set in either case. The
// click level has to be in place before a state is loaded: PCM1BIT::load_state refuses an emitted
// level other than 0 or level, so a state saved with 8000 would fail while level is still 0.
void MACHINE::init_machine_sound(uint32_t sample_rate, uint32_t buffer_samples) {
    scheduler->init_mixer(sample_rate, buffer_samples);
    if (psg->chip) {
        psg->chip->Configure(cpu_clock, sample_rate);
        psg->chip->SetFMVolume(0.0);
        psg->chip->ssg.ApplyVolume(0.0);
    }
    psg->generator_clock = cpu_clock;
    pcm->level = pcm_level;
    for (WAVE5* w : waves) w->configure(sample_rate);
}

// An index other than 0 or 1 is ignored, without a reset. The reset follows the ejection so that
// the program does not run on with the cartridge gone.
void MACHINE::eject_cartridge(int index) {
    if (index < 0 || index > 1) return;
    carts[index]->eject();
    reset_devices();
}

void MACHINE::unload_tape() { datarec->unload_tape(); }

namespace {

// The machine as the front end drives it.
class Vor2Link : public MachineLink {
public:
    explicit Vor2Link(HostLink* frontend) : machine(frontend) {}

    DeviceList& devices() override { return machine; }
    Scheduler& scheduler() override { return *machine.scheduler; }
    void init_machine_sound(uint32_t sample_rate, uint32_t half_frames) override {
        machine.init_machine_sound(sample_rate, half_frames);
    }
    // A slot out of range yields a default CartInsert. scheme is read after the load, so it is the
    // slot's scheme as the call left it. Unlike an ejection, this makes no reset of its own.
    CartInsert load_cartridge(int slot, const std::string& path, CartType type) override {
        if (slot < 0 || slot > 1) return {};
        const CartLoad result = machine.carts[slot]->load_cartridge(path, type);
        return {result, machine.carts[slot]->scheme};
    }
    void eject_cartridge(int slot) override { machine.eject_cartridge(slot); }
    // The range test comes first, so carts is not indexed outside its two entries.
    bool cartridge_inserted(int slot) override { return slot >= 0 && slot <= 1 && machine.carts[slot]->inserted; }
    CartType cartridge_scheme(int slot) override {
        return slot >= 0 && slot <= 1 ? machine.carts[slot]->scheme : CartType::flat;
    }
    bool tape_loaded() override { return machine.datarec->is_playing() || machine.datarec->is_recording(); }
    void unload_tape() override { machine.unload_tape(); }
    bool open_tape(const std::string& path, bool play) override {
        return play ? machine.datarec->open_play(path.c_str()) : machine.datarec->open_record(path.c_str());
    }
    bool disk_unit_present() override { return machine.disk != nullptr; }
    bool insert_disk(int drive, const std::string& path, std::string* error) override {
        if (!machine.disk) return MachineLink::insert_disk(drive, path, error);
        return machine.disk->insert_disk(drive, path, error);
    }
    void eject_disk(int drive) override {
        if (machine.disk) machine.disk->eject_disk(drive);
    }
    // The & 1 keeps the index within the two drives: 2 is looked up as 0, and 3 as 1.
    bool disk_inserted(int drive) override { return machine.disk && machine.disk->disks[drive & 1].inserted(); }
    bool disk_motor_on(int drive) override { return machine.disk && machine.disk->motor_on(drive); }
    // No disk unit counts as success, as there is nothing to write.
    bool flush_disks() override { return !machine.disk || machine.disk->flush_disks(); }
    uint32_t ram_kib() override { return machine.ram_slot->size_kib; }
    // A size the mapper does not allow returns false and changes nothing; the size already in use
    // returns true without a reset. Otherwise the size is set first, then the mapper is
    // initialised with it and the whole machine is reset, which ends the running program.
    bool set_ram_kib(uint32_t kib) override {
        if (!RAM_MAPPER::valid_kib(kib)) return false;
        if (kib != machine.ram_slot->size_kib) {
            machine.ram_slot->set_size_kib(kib);
            machine.ram_slot->init_device();
            machine.reset_machine();
        }
        return true;
    }
    int32_t tape_cut_minutes() override {
        return machine.datarec->tape_was_cut() ? machine.datarec->playing_minutes() : -1;
    }
    Picture picture() override { return machine.vdp->picture(); }
    bool copy_picture(uint32_t* dst, int32_t pitch_bytes) override {
        machine.vdp->copy_picture(dst, pitch_bytes);
        return true;
    }
    bool has_debugger() override { return machine.cpu->debugger != nullptr; }
    MachineChips inspect() override {
        return {machine.cpu, machine.cpu->debugger, machine.vdp, machine.psg, machine.memory, machine.ram_slot};
    }
    const char* state_name() override { return "VOR2"; }
    void restore_picture(const Picture& picture) override { machine.vdp->restore_picture(picture); }

    MACHINE machine;
};

}  // namespace

// The caller owns the result, whose machine is already built and initialised when this returns.
std::unique_ptr<MachineLink> make_vor2_machine(HostLink* frontend) { return std::make_unique<Vor2Link>(frontend); }
