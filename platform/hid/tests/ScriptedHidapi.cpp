// The hidapi functions our backend calls, played from a script.
#include "ScriptedHidapi.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>

#include "qlonsim/SimHid.h"

namespace {

// Answers hidapi calls from one list of plugged devices, held with the hook, the counters and the
// log of sent reports in the single state that S() returns. A counted call goes through Enter
// first, which runs the test's hook, and looks its device up afterwards, so a hook that unplugs a
// device makes that very call fail. An open handle keeps only the device's id and its own
// simulated port; reports go to the port once the id is found to be still plugged. hid_init,
// hid_exit and hid_free_enumeration bypass Enter and are not counted.
struct Plugged {
    int id;
    scriptedhidapi::Device device;
};

struct State {
    std::vector<Plugged> plugged;
    // Ids are not reused until Reset, so a device plugged again at the same node does not revive
    // handles opened before it was unplugged.
    int nextId = 1;
    std::function<void(const std::string&, int)> hook;
    int calls = 0;
    std::map<std::string, int> counts;
    std::vector<scriptedhidapi::Transfer> sent;
};

State& S() {
    static State state;
    return state;
}

// Counting comes before the hook, so a hook that asks for CallCount already sees the current call
// included.
void Enter(const std::string& call) {
    State& s = S();
    ++s.counts[call];
    const int number = ++s.calls;
    if (s.hook) s.hook(call, number);
}

// The pointer leads into the vector and holds only until the next plug or unplug, so callers fetch
// it after Enter.
const Plugged* ById(int id) {
    for (const auto& p : S().plugged)
        if (p.id == id) return &p;
    return nullptr;
}

// Widens byte by byte without decoding UTF-8; the cast keeps bytes from 0x80 up from turning
// negative. The caller frees the result with delete[].
wchar_t* Wide(const std::string& text) {
    auto* out = new wchar_t[text.size() + 1];
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[text.size()] = L'\0';
    return out;
}

}  // namespace

struct hid_device_ {
    int deviceId;
    std::unique_ptr<qlonsim::SimHidPort> port;
};

namespace scriptedhidapi {

void Reset() { S() = State{}; }

void Plug(const Device& device) {
    State& s = S();
    s.plugged.push_back({s.nextId++, device});
}

void Unplug(const std::string& node) {
    auto& plugged = S().plugged;
    for (auto it = plugged.begin(); it != plugged.end(); ++it)
        if (it->device.node == node) {
            plugged.erase(it);
            return;
        }
}

void BeforeEachCall(std::function<void(const std::string&, int)> hook) { S().hook = std::move(hook); }

const std::vector<Transfer>& Sent() { return S().sent; }

int CallCount(const std::string& call) {
    auto it = S().counts.find(call);
    return it == S().counts.end() ? 0 : it->second;
}

int TotalCalls() { return S().calls; }

}  // namespace scriptedhidapi

namespace {

// The device behind an open handle, while it is still plugged.
const Plugged* Live(hid_device* dev) { return dev ? ById(dev->deviceId) : nullptr; }

}  // namespace

extern "C" {

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    Enter("enumerate");
    hid_device_info* head = nullptr;
    // Pointing at the link to fill next keeps plug order and needs no special case for the first
    // entry.
    hid_device_info** tail = &head;
    for (const auto& p : S().plugged) {
        // An id of 0 matches any device, so 0/0 lists everything plugged.
        if ((vendor_id && p.device.vid != vendor_id) || (product_id && p.device.pid != product_id)) continue;
        auto* info = new hid_device_info{};
        info->path = strdup(p.device.node.c_str());
        info->vendor_id = p.device.vid;
        info->product_id = p.device.pid;
        info->serial_number = Wide(p.device.serial);
        info->manufacturer_string = Wide("");
        info->product_string = Wide(p.device.product);
        *tail = info;
        tail = &info->next;
    }
    return head;
}

// Each release mirrors hid_enumerate: strdup with free, Wide with delete[].
void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        delete[] devs->serial_number;
        delete[] devs->manufacturer_string;
        delete[] devs->product_string;
        delete devs;
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    Enter("open");
    for (const auto& p : S().plugged) {
        if (p.device.node != path) continue;
        // A scripted error wins before the simulated adapter is touched.
        if (p.device.openErrno) {
            errno = p.device.openErrno;
            return nullptr;
        }
        uint8_t status = 0;
        const std::string& sim = p.device.simSerial.empty() ? p.device.serial : p.device.simSerial;
        auto port = qlonsim::SimHidPort::Open(p.device.simDir, sim, &status);
        if (!port) {
            errno = status == 3 ? EBUSY : EIO;
            return nullptr;
        }
        return new hid_device_{p.id, std::move(port)};
    }
    errno = ENOENT;
    return nullptr;
}

void hid_close(hid_device* dev) {
    Enter("close");
    delete dev;
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    Enter("serial");
    const Plugged* p = Live(dev);
    if (!p || maxlen == 0) return -1;
    std::unique_ptr<wchar_t[]> wide(Wide(p->device.serial));
    // wcsncpy adds no terminator when the text fills the space, hence the one below: "ABC123" with
    // maxlen 4 gives "ABC".
    std::wcsncpy(string, wide.get(), maxlen - 1);
    string[maxlen - 1] = L'\0';
    return 0;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    Enter("write");
    const Plugged* p = Live(dev);
    if (!p) return -1;
    // Logged before the port answers, so a report the port refuses is listed too.
    S().sent.push_back({"write", p->device.serial});
    return dev->port->WriteOutputReport(data, length) == 0 ? static_cast<int>(length) : -1;
}

// The timeout is ignored; status 4 becomes 0, hidapi's answer for no report in time.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int) {
    Enter("read");
    if (!Live(dev)) return -1;
    const uint8_t status = dev->port->ReadInputReport(data, length);
    if (status == 4) return 0;
    return status == 0 ? static_cast<int>(length) : -1;
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    Enter("feature");
    const Plugged* p = Live(dev);
    if (!p) return -1;
    S().sent.push_back({"feature", p->device.serial});
    return dev->port->SetFeatureReport(data, length) == 0 ? static_cast<int>(length) : -1;
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    Enter("get-feature");
    if (!Live(dev)) return -1;
    return dev->port->GetFeatureReport(data, length) == 0 ? static_cast<int>(length) : -1;
}

}  // extern "C"
