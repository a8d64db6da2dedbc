// The raw adapter port as the command protocol sees it: open flag, send,
// receive, acknowledge byte, adapter reset.
#pragma once

#include "QLON8051.h"

class CMainFrame;

class CBoardIF {
public:
    explicit CBoardIF(CMainFrame* frame) : m_pMainFrame(frame) {}
    virtual ~CBoardIF();

    BOOL GetPortOpen() const { return bPortOpenState; }
    BOOL SetPortOpen(BOOL open);
    QLON8051_STATUS ClosePX3();

    QLON8051_STATUS SendBuffer(DWORD n, const BYTE* bytes);
    // The three names mark what the caller expects (a command reply, a raw
    // bootloader reply, a reply read at once); they read alike.
    QLON8051_STATUS ReceiveBuffer(BYTE* buffer, DWORD n) { return PX3DLLRead(buffer, n); }
    QLON8051_STATUS ReceiveRawBuffer(BYTE* buffer, DWORD n) { return PX3DLLRead(buffer, n); }
    QLON8051_STATUS ReceiveRawBufferNoWait(BYTE* buffer, DWORD n) { return PX3DLLRead(buffer, n); }
    // Reads the one acknowledge byte of a write and maps it to a status.
    QLON8051_STATUS CheckForCommandOKByte();
    // 1 when the adapter was reset.
    BOOL ResetPX3();

    // The status of one acknowledge byte.
    static QLON8051_STATUS AckStatus(BYTE ack);

private:
    QLON8051_STATUS PX3DLLRead(BYTE* buffer, DWORD n);

    BOOL bPortOpenState = 0;
    CMainFrame* m_pMainFrame;
};
