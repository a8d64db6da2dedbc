#pragma once
class Protocol;

// The Locator service every agent offers: sync and getPeers. (Hello is
// sent by each channel as it opens.)
void ini_locator_service(Protocol* proto);
