/*
 * Turns the host's HID reports into commands for the chip and the answers back into reports,
 * changing them where a fault applies. Output payloads collect in stream_, ProcessStream cuts them
 * into frames with the command table of the current mode, and Dispatch runs the handler, which
 * answers through Reply into queue_ for ReadInputReport to take. Each transfer starts with
 * BeginTransaction, the one place where the chip runs and a delayed answer comes closer. Restarts,
 * StartFirmware and the streaming commands change mode_, and so which bytes count as commands.
 */
#include "Adapter.h"

#include <algorithm>
#include <cstdio>

#include "NvStore.h"

namespace qlonsim {
namespace {

// kOk is a byte sent inside an answer; the other three are statuses returned to the caller of a
// transfer.
constexpr uint8_t kOk = 0x0D, kTransferFailed = 5, kNothingQueued = 4, kBadBuffer = 8;

}  // namespace

// The arguments are moved into the members first, so the body has to read config_ and chip_ and
// not the parameters.
SimAdapter::SimAdapter(AdapterConfig config, std::unique_ptr<Chip> chip, std::string nvPath)
    : config_(std::move(config)), chip_(std::move(chip)), nvPath_(std::move(nvPath))
{
    flash_.firmwareVersion = config_.firmwareVersion;
    flash_.bootloaderVersion = config_.bootloaderVersion;
    flash_.bootloaderUpdate = config_.bootloaderUpdate;
    // The adapter's power byte (last byte of its power page) starts at 0.
    unsigned powerPage = config_.kind == AdapterKind::DebugAdapter ? 11 : 10;
    // Page 11 puts the byte at 11 * 512 + 511 = 6143, page 10 at 5631; the rest of the flash
    // starts out erased, as 0xFF.
    flash_.bytes[powerPage * AdapterFlash::kPageSize + 511] = 0;
    chip_->UseJtagBreakpoints(config_.interface == DebugInterface::Jtag);
    // Configured faults take the same way as injected ones, so an endless-busy fault also reaches
    // the chip, which must exist by now.
    for (const auto& f : config_.faults) InjectFault(f);
}

// Mode, faults, adapter flash and the wire log in memory survive a reopen. Only half-finished
// transfers go: a leftover pendingData would make the next command bytes count as page data.
void SimAdapter::Reopen(const std::vector<uint8_t>& nvImage)
{
    stream_.clear();
    queue_.clear();
    bootloader_.pendingData = 0;
    reports_ = 0;
    cablePulled_ = false;
    chip_->LoadNonVolatileImage(nvImage);
    // The result is dropped on purpose: the next Persist should write what a command changed, not
    // what was just loaded from the image.
    chip_->TakeNvChanges();
    nvFile_.reset();  // the file may have been replaced while the port was closed
    OpenWireLogFile();
}

void SimAdapter::OpenWireLogFile() { wireLogFile_ = WireLogFile::FromEnvironment(config_.serial); }

// At kWireLogFrames (65536) frames the oldest one makes room in memory; the log file, when there
// is one, gets every frame.
void SimAdapter::Log(WireDirection direction, WireChannel channel, const uint8_t* bytes, size_t size)
{
    if (wireLog_.size() == kWireLogFrames) wireLog_.pop_front();
    wireLog_.push_back({direction, channel, std::vector<uint8_t>(bytes, bytes + size)});
    if (wireLogFile_) wireLogFile_->Write(direction, channel, bytes, size);
}

// Virtual time: the chip runs only while the host talks to the adapter.
bool SimAdapter::BeginTransaction()
{
    CheckCable();
    if (cablePulled_) return false;
    // Only the front report counts down, and before the read looks at it. With a delay of 2 the
    // first read finds nothing and the second gets the report; writes and feature transfers count
    // as well.
    if (!queue_.empty() && queue_.front().delay > 0) --queue_.front().delay;
    chip_->Advance(config_.instructionsPerTransaction);
    return true;
}

// Once set, cablePulled_ stays set until Reopen, even after ClearFaults. With an amount of 2, two
// reports pass and the next transfer fails; an amount of 0 fails the first one.
void SimAdapter::CheckCable()
{
    for (const auto& f : faults_)
        if (f.kind == FaultKind::PullCable && reports_ >= f.amount) cablePulled_ = true;
}

// Called only once a transfer is sure to move a report, so refused buffers and reads that find
// nothing do not bring a pulled cable nearer.
bool SimAdapter::CountReport()
{
    CheckCable();
    if (cablePulled_) return false;
    ++reports_;
    return true;
}

uint8_t SimAdapter::WriteOutputReport(const uint8_t* report, size_t length)
{
    if (!BeginTransaction()) return kTransferFailed;
    const size_t L = config_.reportLength;
    // Byte 0 holds the number of payload bytes after it. With 64-byte reports it may be at most
    // 63, and a 10-byte buffer may claim at most 9. The length is tested before byte 0 is read.
    if (!report || length < 1 || length > L || report[0] > L - 1 || report[0] > length - 1) return kBadBuffer;
    if (!CountReport()) return kTransferFailed;
    stream_.insert(stream_.end(), report + 1, report + 1 + report[0]);
    ProcessStream();
    return 0;
}

uint8_t SimAdapter::ReadInputReport(uint8_t* report, size_t length)
{
    if (!BeginTransaction()) return kTransferFailed;
    const size_t L = config_.reportLength;
    if (!report || length < L) return kBadBuffer;
    // Stream reports are made on demand, one for each read that finds the queue empty, so an
    // unread stream does not pile up.
    if (queue_.empty() && mode_ == AdapterMode::Streaming) QueueStreamReport();
    if (queue_.empty() || queue_.front().delay > 0) return kNothingQueued;
    // A pull at this point leaves the report in the queue, since it is popped only after the copy.
    if (!CountReport()) return kTransferFailed;
    const auto& payload = queue_.front().payload;
    // Clearing the whole buffer pads a short answer with zeros; the count in byte 0 tells the host
    // where the payload ends.
    std::fill(report, report + length, 0);
    report[0] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), report + 1);
    queue_.pop_front();
    return 0;
}

// The fresh BootloaderState also forgets that pages were written, so a StartFirmware right after
// this keeps the stored firmware version. The flash contents stay.
void SimAdapter::RestartIntoBootloader()
{
    stream_.clear();
    queue_.clear();
    mode_ = AdapterMode::Bootloader;
    bootloader_ = BootloaderState{};
}

uint8_t SimAdapter::SetFeatureReport(const uint8_t* report, size_t length)
{
    if (!BeginTransaction()) return kTransferFailed;
    if (!report || length < 2) return kBadBuffer;
    if (!CountReport()) return kTransferFailed;
    Log(WireDirection::ToAdapter, WireChannel::Feature, report, length);
    if (report[0] == 0x40 && (report[1] == 0x01 || report[1] == 0x02)) {
        // Bus reset and firmware reset both restart the adapter into its
        // bootloader; the debug adapter announces the restart with 0xFF.
        RestartIntoBootloader();
        // This has to follow the restart, which empties the queue. No command is current here, so
        // only faults set for every command can touch this answer.
        if (config_.kind == AdapterKind::DebugAdapter) Reply({0xFF});
        return 0;
    }
    // The status is success even if the adapter is not in its bootloader or has no valid firmware
    // to start; feature report 0x42 shows the result.
    if (report[0] == 0x41) {
        if (mode_ == AdapterMode::Bootloader) StartFirmware();
        return 0;
    }
    return kTransferFailed;  // the adapter stalls a report it does not know
}

uint8_t SimAdapter::GetFeatureReport(uint8_t* report, size_t length)
{
    if (!BeginTransaction()) return kTransferFailed;
    if (!report || length < 2) return kBadBuffer;
    // The caller passes the report id in byte 0; it is kept here because the buffer is cleared
    // before the answer goes in.
    uint8_t id = report[0];
    uint8_t value;
    switch (id) {
    case 0x42: value = (mode_ == AdapterMode::Firmware || mode_ == AdapterMode::Streaming) ? 1 : 0; break;
    case 0x43: value = flash_.bootloaderVersion; break;
    case 0x44: value = flash_.firmwareValid ? flash_.firmwareVersion : 0; break;
    default: return kTransferFailed;
    }
    if (!CountReport()) return kTransferFailed;
    std::fill(report, report + length, 0);
    report[0] = id;
    report[1] = value;
    Log(WireDirection::ToHost, WireChannel::Feature, report, 2);
    return 0;
}

// A pending bootloader update wins over the new firmware, but only after pages were written since
// the restart. A return of 0 leaves the mode as it was.
uint8_t SimAdapter::StartFirmware()
{
    if (bootloader_.writtenSinceReset && flash_.bootloaderUpdate) {
        mode_ = AdapterMode::UpdateProgram;
        return 0xFB;
    }
    if (bootloader_.writtenSinceReset) {
        // Pages were programmed: the firmware they hold reports the version it
        // carries at its version byte, or, where that byte is erased, the
        // released version of its kind.
        const uint8_t carried = flash_.bytes[AdapterFlash::kVersionAddress];
        // A debug adapter whose version byte is still 0xFF reports 0x28 from its kind's row; a
        // stored 0x30 would be reported as 0x30.
        flash_.firmwareVersion = carried != 0xFF ? carried : ExpectedFirmwareVersion(config_.kind);
        flash_.firmwareValid = true;
    }
    if (!flash_.firmwareValid) return 0;
    mode_ = AdapterMode::Firmware;
    return flash_.firmwareVersion;
}

const CommandRow* SimAdapter::FindRow(uint8_t command) const
{
    auto find = [command](const std::vector<CommandRow>& table) -> const CommandRow* {
        for (const auto& row : table)
            if (row.command == command) return &row;
        return nullptr;
    };
    // While streaming, only the stop command is known and all other bytes get dropped. In firmware
    // mode the tables are searched in order, so the adapter's own commands win over a target
    // command with the same byte.
    switch (mode_) {
    case AdapterMode::Bootloader: return find(BootloaderCommands());
    case AdapterMode::UpdateProgram: return find(UpdateProgramCommands());
    case AdapterMode::Streaming: return command == 0xFF ? find(AdapterCommands()) : nullptr;
    case AdapterMode::Firmware:
        for (const auto* table : {&AdapterCommands(), &C2Commands(), &JtagCommands()})
            if (const CommandRow* row = find(*table)) return row;
        return nullptr;
    }
    return nullptr;
}

void SimAdapter::ProcessStream()
{
    while (!stream_.empty()) {
        std::vector<uint8_t> frame;
        // Page data has no command byte, so it must be taken before the table lookup. The mode is
        // looked at again for each frame because the handler before may have changed it.
        if (mode_ == AdapterMode::Bootloader && bootloader_.pendingData > 0) {
            if (stream_.size() < bootloader_.pendingData) return;
            frame.assign(stream_.begin(), stream_.begin() + static_cast<long>(bootloader_.pendingData));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<long>(frame.size()));
            Log(WireDirection::ToAdapter, WireChannel::Interrupt, frame.data(), frame.size());
            ReceivePageData(*this, frame);
            continue;
        }
        const CommandRow* row = FindRow(stream_[0]);
        if (!row) {
            // A byte no command of this mode starts with is dropped, so the
            // stream resynchronises on the next frame.
            Log(WireDirection::ToAdapter, WireChannel::Interrupt, stream_.data(), 1);
            stream_.erase(stream_.begin());
            continue;
        }
        size_t need = CountedLength(row->frame, stream_.data(), stream_.size());
        // An incomplete frame stays in stream_ until a later report brings the rest; a length of 0
        // is treated the same way.
        if (need == 0 || stream_.size() < need) return;
        frame.assign(stream_.begin(), stream_.begin() + static_cast<long>(need));
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<long>(need));
        Log(WireDirection::ToAdapter, WireChannel::Interrupt, frame.data(), frame.size());
        Dispatch(*row, frame);
        Persist();
    }
}

void SimAdapter::Dispatch(const CommandRow& row, const std::vector<uint8_t>& frame)
{
    // Faults are matched against this byte while the handler runs. Resetting it to -1 afterwards
    // keeps later answers from matching a fault meant for this command.
    currentCommand_ = row.command;
    bool absent = (row.responder == Responder::C2Target && config_.interface != DebugInterface::C2) ||
                  (row.responder == Responder::JtagTarget && config_.interface != DebugInterface::Jtag);
    // Handlers read their fixed argument positions; a frame whose length byte
    // claims fewer arguments reads zeros there instead of past its end.
    std::vector<uint8_t> args(frame);
    if (args.size() < 8) args.resize(8, 0);
    if (absent)
        AnswerAbsent(row, frame);
    else
        row.handler(*this, args);
    currentCommand_ = -1;
}

// No target answers on this interface: the adapter reports the target silent
// and reads float high.
void SimAdapter::AnswerAbsent(const CommandRow& row, const std::vector<uint8_t>& frame)
{
    if (row.answersAck) {
        Ack(0x57);
        return;
    }
    // The answer keeps the length given by the command's row, so the host receives as many bytes
    // as it would from a target.
    Reply(std::vector<uint8_t>(CountedLength(row.answer, frame.data(), frame.size()), 0xFF));
}

// The first matching fault in order of injection wins, and looking already uses up skips. With
// skip 1 and count 2, the first answer passes, the next two are changed and the fourth passes. The
// pointer is good only until faults_ changes.
Fault* SimAdapter::MatchFault(FaultKind kind)
{
    for (auto& f : faults_) {
        if (f.kind != kind || f.count == 0 || (f.command >= 0 && f.command != currentCommand_)) continue;
        if (f.skip > 0) {
            --f.skip;  // this answer passes unchanged
            continue;
        }
        return &f;
    }
    return nullptr;
}

void SimAdapter::Consume(Fault* fault)
{
    if (fault->count > 0) --fault->count;
}

void SimAdapter::Reply(std::vector<uint8_t> bytes)
{
    // The pending delay is dropped together with the answer; otherwise it would hold back the
    // answer to a later command.
    if (Fault* f = MatchFault(FaultKind::NoAnswer)) {
        Consume(f);
        nextDelay_ = 0;
        return;
    }
    unsigned delay = nextDelay_;
    nextDelay_ = 0;
    if (bytes.empty()) return;  // a read of nothing sends no report
    Log(WireDirection::ToHost, WireChannel::Interrupt, bytes.data(), bytes.size());
    // One byte of each report is the count. With 64-byte reports, a 100-byte answer becomes
    // payloads of 63 and 37 bytes. Only the first carries the delay, which holds back the ones
    // behind it too.
    const size_t chunk = config_.reportLength - 1;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        Report r;
        r.payload.assign(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(std::min(bytes.size(), at + chunk)));
        r.delay = delay;
        delay = 0;
        queue_.push_back(std::move(r));
    }
}

// The changed byte still goes through Reply, so a no-answer fault can swallow it after the
// acknowledge fault was used up.
void SimAdapter::Ack(uint8_t code)
{
    if (Fault* f = MatchFault(FaultKind::Ack)) {
        Consume(f);
        code = f->value;
    }
    Reply({code});
}

// The fault changes only the final error byte; the data before it goes out as read.
void SimAdapter::ReplyWithErrorByte(std::vector<uint8_t> data, bool locked)
{
    if (Fault* f = MatchFault(FaultKind::ErrorByte3)) {
        Consume(f);
        locked = true;
    }
    data.push_back(locked ? 0x03 : kOk);
    Reply(std::move(data));
}

void SimAdapter::AckFlash(FlashResult result)
{
    Ack(result == FlashResult::Ok ? kOk : result == FlashResult::Locked ? 0x03 : 0x02);
}

// This only uses up the fault and returns its amount; the wait begins when that number is given to
// DelayNextAnswer before the reply.
unsigned SimAdapter::EraseDelay()
{
    if (Fault* f = MatchFault(FaultKind::SlowErase)) {
        Consume(f);
        return f->amount;
    }
    return 0;
}

void SimAdapter::StartStreaming()
{
    mode_ = AdapterMode::Streaming;
    streamCounter_ = 0;
}

// One stream report is always on its way when the stop command arrives; the
// acknowledge follows it in a report of its own.
void SimAdapter::StopStreaming()
{
    // The stop command is also accepted in firmware mode, where just the acknowledge is sent.
    if (mode_ == AdapterMode::Streaming && queue_.empty()) QueueStreamReport();
    mode_ = AdapterMode::Firmware;
    Ack(kOk);
}

// With 64-byte reports the first holds 0 to 62 and the second starts at 63; the counter wraps from
// 255 to 0. Stream reports bypass Reply, so no-answer faults leave them alone.
void SimAdapter::QueueStreamReport()
{
    Report r;
    for (size_t i = 0; i + 1 < config_.reportLength; ++i) r.payload.push_back(streamCounter_++);
    Log(WireDirection::ToHost, WireChannel::Interrupt, r.payload.data(), r.payload.size());
    queue_.push_back(std::move(r));
}

void SimAdapter::InjectFault(const Fault& fault)
{
    faults_.push_back(fault);
    // The chip stays busy until ClearFaults; the command, count and skip of this fault are not
    // looked at.
    if (fault.kind == FaultKind::EndlessBusy) chip_->SetEndlessBusy(true);
}

void SimAdapter::ClearFaults()
{
    faults_.clear();
    chip_->SetEndlessBusy(false);
}

// Only the bytes the command changed go to the file, in place: a whole-image
// rewrite per flash frame made an upload cost the square of its size.
void SimAdapter::Persist()
{
    const auto span = chip_->TakeNvChanges();
    if (!span) return;
    std::string error;
    if (!nvFile_) nvFile_ = NvFile::Open(nvPath_, &error);
    const uint32_t end = span->offset + span->length;
    // The image holds the code flash first and the scratch pad right behind it. A span across the
    // border is split into two writes, each reading from its own buffer, and an empty part counts
    // as written.
    auto write = [&](uint32_t from, uint32_t to, const std::vector<uint8_t>& bytes, uint32_t base) {
        return from >= to || nvFile_->Write(from, bytes.data() + (from - base), to - from, &error);
    };
    const uint32_t code = Chip::kCodeFlashBytes;
    // nvFile_ is tested first because the lambda uses it unchecked. A failure shows only on
    // stderr: the command's answer is already queued and the chip keeps its change in memory.
    const bool ok = nvFile_ && write(span->offset, std::min(end, code), chip_->CodeFlash(), 0) &&
                    write(std::max(span->offset, code), end, chip_->ScratchPad(), code);
    if (!ok) std::fprintf(stderr, "qlon-sim: %s\n", error.c_str());
}

}  // namespace qlonsim
