#include "InstructionLength.h"

namespace qlonsim {
namespace {

// One row per high nibble, one digit per low nibble.
constexpr const char* kLengths[16] = {
    "1231121111111111",  // 0x: NOP AJMP LJMP RR INC A, INC dir, INC @Ri, INC Rn
    "3231121111111111",  // 1x: JBC ACALL LCALL RRC DEC
    "3211221111111111",  // 2x: JB AJMP RET RL ADD
    "3211221111111111",  // 3x: JNB ACALL RETI RLC ADDC
    "2223221111111111",  // 4x: JC AJMP ORL
    "2223221111111111",  // 5x: JNC ACALL ANL
    "2223221111111111",  // 6x: JZ AJMP XRL
    "2221232222222222",  // 7x: JNZ ACALL ORL C, JMP @A+DPTR, MOV #
    "2221132222222222",  // 8x: SJMP AJMP ANL C, MOVC, DIV, MOV dir,dir
    "3221221111111111",  // 9x: MOV DPTR,# ACALL MOV bit,C MOVC SUBB
    "2221112222222222",  // Ax: ORL C,/bit AJMP MOV C,bit INC DPTR MUL reserved MOV @Ri/Rn,dir
    "2221333333333333",  // Bx: ANL C,/bit ACALL CPL bit CPL C CJNE
    "2221121111111111",  // Cx: PUSH AJMP CLR bit CLR C SWAP XCH
    "2221131122222222",  // Dx: POP ACALL SETB DA DJNZ dir XCHD DJNZ Rn
    "1211121111111111",  // Ex: MOVX AJMP MOVX CLR A MOV A,dir MOV A,@Ri/Rn
    "1211121111111111",  // Fx: MOVX ACALL MOVX CPL A MOV dir,A MOV @Ri/Rn,A
};

}  // namespace

unsigned InstructionLength(uint8_t opcode)
{
    return static_cast<unsigned>(kLengths[opcode >> 4][opcode & 0x0F] - '0');
}

}  // namespace qlonsim
