// Test bench: a temporary simulator directory, adapters described in it, and
// a port that speaks raw reports as the HID layer would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qlonsim/SimHid.h"
#include "qlonsim/SimTestApi.h"

namespace qlonsim::testing {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "qlonsim-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One adapter description; `extra` is spliced into the JSON object.
inline void AddAdapter(const std::string& dir, const std::string& serial, int hwid, int deriv,
                       const std::string& iface, const std::string& extra = "")
{
    WriteFile(dir + "/" + serial + ".json", "{\"serial\": \"" + serial + "\", \"hardwareId\": " + std::to_string(hwid) +
                                                ", \"derivativeId\": " + std::to_string(deriv) + ", \"interface\": \"" +
                                                iface + "\"" + (extra.empty() ? "" : ", " + extra) + "}");
}

// A port with the host side of the report framing.
class Host {
public:
    Host(const std::string& dir, const std::string& serial)
    {
        uint8_t status = 0xFF;
        port_ = SimHidPort::Open(dir, serial, &status);
        EXPECT_EQ(status, 0);
        if (port_) L_ = port_->ReportLength();
    }
    bool ok() const { return port_ != nullptr; }
    SimHidPort& port() { return *port_; }
    unsigned L() const { return L_; }

    // Sends bytes cut into output reports of at most L-1 payload bytes.
    uint8_t Send(const Bytes& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += L_ - 1) {
            Bytes report(L_, 0);
            size_t n = std::min<size_t>(L_ - 1, bytes.size() - at);
            report[0] = static_cast<uint8_t>(n);
            std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n), report.begin() + 1);
            uint8_t s = port_->WriteOutputReport(report.data(), report.size());
            if (s) return s;
        }
        return 0;
    }
    // One input report, or its status.
    uint8_t ReadReport(Bytes* report)
    {
        report->assign(L_, 0);
        return port_->ReadInputReport(report->data(), report->size());
    }
    // Reads n answer bytes as the library does: L-1 per report but the last.
    Bytes Read(size_t n, uint8_t* status = nullptr)
    {
        Bytes out;
        while (out.size() < n) {
            Bytes report;
            uint8_t s = ReadReport(&report);
            if (status) *status = s;
            if (s) return out;
            size_t k = std::min<size_t>(L_ - 1, n - out.size());
            out.insert(out.end(), report.begin() + 1, report.begin() + 1 + static_cast<long>(k));
        }
        if (status) *status = 0;
        return out;
    }
    Bytes Exchange(const Bytes& frame, size_t answer)
    {
        EXPECT_EQ(Send(frame), 0);
        uint8_t status = 0;
        Bytes out = Read(answer, &status);
        EXPECT_EQ(status, 0) << "no answer to command " << int(frame.empty() ? -1 : frame[0]);
        return out;
    }
    uint8_t Ack(const Bytes& frame)
    {
        Bytes a = Exchange(frame, 1);
        return a.empty() ? 0 : a[0];
    }
    uint8_t SetFeature(Bytes report) { return port_->SetFeatureReport(report.data(), report.size()); }
    Bytes GetFeature(uint8_t id, uint8_t* status = nullptr)
    {
        Bytes report{id, 0};
        uint8_t s = port_->GetFeatureReport(report.data(), report.size());
        if (status) *status = s;
        return report;
    }
    // Nothing more is queued.
    bool Quiet()
    {
        Bytes report;
        return ReadReport(&report) == 4;
    }
    SimAdapterControl control(const std::string& serial) { return *FindOpenSimAdapter(serial); }

private:
    std::unique_ptr<SimHidPort> port_;
    unsigned L_ = 0;
};

// One exchange of a command table test: the frame and the answer expected.
struct Step {
    const char* what;
    Bytes frame;
    Bytes answer;
};

inline void RunSteps(Host& host, const std::vector<Step>& steps)
{
    for (const auto& s : steps) EXPECT_EQ(host.Exchange(s.frame, s.answer.size()), s.answer) << s.what;
    EXPECT_TRUE(host.Quiet());
}

// A fixture with its own simulator directory and one adapter SIM0001 in it.
class SimTest : public ::testing::Test {
protected:
    Host& Open(int hwid, int deriv, const std::string& iface, const std::string& extra = "")
    {
        AddAdapter(dir.path(), "SIM0001", hwid, deriv, iface, extra);
        host = std::make_unique<Host>(dir.path(), "SIM0001");
        EXPECT_TRUE(host->ok());
        return *host;
    }
    SimAdapterControl Control() { return host->control("SIM0001"); }
    void Run(const std::vector<Step>& steps) { RunSteps(*host, steps); }

    TempDir dir;
    std::unique_ptr<Host> host;
};

}  // namespace qlonsim::testing
