#pragma once
#include <ostream>
#include <string>
#include <vector>

#include <json/value.h>

#include "agent_framework/PropertyValue.h"

// The host's serial ports as records of "OSID" and "Name" (the port's name
// under /dev, such as ttyUSB0) and "SerialNumber" (the serial number of the
// J-Link probe or the own USB serial device behind the port, else "").
// Read from sysfs under `sysfsRoot`; nothing is opened or changed, and what
// cannot be read contributes nothing. Ports are listed in name order.
void getPorts(std::vector<Properties>& ports, const std::string& sysfsRoot = "/sys");

void addPort(const std::string& osid, const std::string& name, const std::string& serialNumber,
             std::vector<Properties>& ports);

// {"<rootName>": [ {one member per record entry}, ... ]}
Json::Value propertiesToValue(const std::string& rootName, const std::vector<Properties>& ports);
void writeJson(std::ostream& out, const std::string& rootName, const std::vector<Properties>& ports);
