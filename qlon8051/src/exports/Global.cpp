#include "Global.h"

std::string g_appName;
