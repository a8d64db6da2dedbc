// A HID library for tests: adapters listed per USB id, each device records
// what the library sent and answers from a queue of scripted input reports.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qlonhid/HidDevice.h"

namespace qlontest {

using Bytes = std::vector<uint8_t>;

// What one scripted adapter saw and will answer; shared with the test.
struct ScriptedAdapter {
    std::string serial;
    std::string product;
    uint16_t reportLength = 64;
    std::deque<Bytes> inputReports;  // answered in order; empty: read timeout
    std::vector<Bytes> outputReports;
    std::vector<size_t> readMarks;  // outputReports.size() at each input-report read
    std::vector<Bytes> featureReportsSent;
    std::map<uint8_t, Bytes> featureAnswers;  // report id -> bytes after the id
    std::vector<uint8_t> featureReadsAsked;   // report ids read, in order
    bool failOpen = false;
    bool failCancel = false;
    bool open = false;
    int opens = 0;
    int closes = 0;
    uint32_t getTimeoutMs = 1000;
    std::function<void(const Bytes&)> onFeature;  // runs after a feature report is sent

    // Queues one input report carrying `payload` (length byte first, padded).
    void Answer(const Bytes& payload) {
        Bytes report(reportLength, 0);
        report[0] = static_cast<uint8_t>(payload.size());
        std::memcpy(&report[1], payload.data(), payload.size());
        inputReports.push_back(report);
    }
    // Queues one read that times out (an answer that never came). Before its
    // next command the host drops queued reports until a read fails, so an
    // answer queued for that command survives only behind a second TimeOut.
    void TimeOut() { inputReports.emplace_back(); }
    // What the host sent between two reads, in order: one command frame and
    // its data each, since the host reads an answer after every command.
    std::vector<Bytes> SentFrames() const {
        std::vector<Bytes> frames;
        size_t begin = 0;
        auto cut = [&](size_t end) {
            if (end == begin) return;
            Bytes f;
            for (size_t i = begin; i < end; ++i)
                f.insert(f.end(), outputReports[i].begin() + 1, outputReports[i].begin() + 1 + outputReports[i][0]);
            frames.push_back(f);
            begin = end;
        };
        for (size_t mark : readMarks) cut(mark);
        cut(outputReports.size());
        return frames;
    }
    // All payload bytes sent, joined by the reports' length bytes.
    Bytes SentStream() const {
        Bytes out;
        for (const auto& r : outputReports) out.insert(out.end(), r.begin() + 1, r.begin() + 1 + r[0]);
        return out;
    }
};

class ScriptedDevice final : public qlonhid::HidDeviceObject {
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptedAdapter> a) : a_(std::move(a)) {}
    qlonhid::BOOL CancelIo() override { return a_->failCancel ? 0 : 1; }
    qlonhid::BYTE Close() override {
        a_->open = false;
        ++a_->closes;
        return 0;
    }
    void GetTimeouts(qlonhid::DWORD* g, qlonhid::DWORD* s) override {
        *g = a_->getTimeoutMs;
        *s = 1000;
    }
    void SetTimeouts(qlonhid::DWORD g, qlonhid::DWORD) override { a_->getTimeoutMs = g; }
    qlonhid::WORD GetOutputReportBufferLength() override { return a_->reportLength; }
    qlonhid::BYTE SetOutputReport_Interrupt(const qlonhid::BYTE* b, qlonhid::DWORD n) override {
        a_->outputReports.emplace_back(b, b + n);
        return 0;
    }
    qlonhid::BYTE GetInputReport_Interrupt(qlonhid::BYTE* b, qlonhid::DWORD n, qlonhid::DWORD,
                                          qlonhid::DWORD* got) override {
        a_->readMarks.push_back(a_->outputReports.size());
        if (a_->inputReports.empty()) return qlonhid::HID_DEVICE_TRANSFER_TIMEOUT;
        Bytes r = a_->inputReports.front();
        a_->inputReports.pop_front();
        if (r.empty()) return qlonhid::HID_DEVICE_TRANSFER_TIMEOUT;
        std::memcpy(b, r.data(), std::min<size_t>(n, r.size()));
        *got = 1;
        return 0;
    }
    qlonhid::BYTE SetFeatureReport_Control(const qlonhid::BYTE* b, qlonhid::DWORD n) override {
        a_->featureReportsSent.emplace_back(b, b + n);
        if (a_->onFeature) a_->onFeature(a_->featureReportsSent.back());
        return 0;
    }
    qlonhid::BYTE GetFeatureReport_Control(qlonhid::BYTE* b, qlonhid::DWORD n) override {
        a_->featureReadsAsked.push_back(b[0]);
        auto it = a_->featureAnswers.find(b[0]);
        if (it == a_->featureAnswers.end()) return qlonhid::HID_DEVICE_TRANSFER_FAILED;
        std::memcpy(b + 1, it->second.data(), std::min<size_t>(n - 1, it->second.size()));
        return 0;
    }
    bool IsSimulated() const override { return true; }

private:
    std::shared_ptr<ScriptedAdapter> a_;
};

class ScriptedHidLibrary final : public qlonhid::HidLibrary {
public:
    std::shared_ptr<ScriptedAdapter> Add(uint16_t vid, uint16_t pid, std::string serial,
                                         std::string product = "Scripted adapter") {
        auto a = std::make_shared<ScriptedAdapter>();
        a->serial = std::move(serial);
        a->product = std::move(product);
        kinds_[{vid, pid}].push_back(a);
        return a;
    }

    qlonhid::DWORD HidDevice_GetNumHidDevices(qlonhid::WORD vid, qlonhid::WORD pid) override {
        auto it = kinds_.find({vid, pid});
        return it == kinds_.end() ? 0 : static_cast<qlonhid::DWORD>(it->second.size());
    }
    qlonhid::BYTE HidDevice_GetHidString(qlonhid::DWORD i, qlonhid::WORD vid, qlonhid::WORD pid, qlonhid::BYTE kind,
                                         char* buf, qlonhid::DWORD len) override {
        auto* a = Find(i, vid, pid);
        if (!a) return qlonhid::HID_DEVICE_NOT_FOUND;
        const std::string& t = kind == qlonhid::HID_SERIAL_STRING ? a->serial : a->product;
        std::snprintf(buf, len, "%s", t.c_str());
        return 0;
    }
    qlonhid::BYTE HidDevice_Open(qlonhid::HID_DEVICE* d, qlonhid::DWORD i, qlonhid::WORD vid, qlonhid::WORD pid,
                                 qlonhid::DWORD) override {
        auto* a = Find(i, vid, pid);
        if (!a) return qlonhid::HID_DEVICE_NOT_FOUND;
        if (a->failOpen) {
            lastSystemError_ = EACCES;
            return qlonhid::HID_DEVICE_SYSTEM_CODE;
        }
        a->open = true;
        ++a->opens;
        *d = new ScriptedDevice(kinds_[{vid, pid}][i]);
        return 0;
    }
    qlonhid::BYTE HidDevice_GetHidLibraryVersion(qlonhid::BYTE* major, qlonhid::BYTE* minor,
                                                 qlonhid::BOOL* release) override {
        *major = versionMajor;
        *minor = versionMinor;
        *release = versionRelease;
        return 0;
    }

    uint8_t versionMajor = 2, versionMinor = 3;
    int versionRelease = 1;

private:
    ScriptedAdapter* Find(qlonhid::DWORD i, qlonhid::WORD vid, qlonhid::WORD pid) {
        auto it = kinds_.find({vid, pid});
        if (it == kinds_.end() || i >= it->second.size()) return nullptr;
        return it->second[i].get();
    }
    std::map<std::pair<uint16_t, uint16_t>, std::vector<std::shared_ptr<ScriptedAdapter>>> kinds_;
};

}  // namespace qlontest
