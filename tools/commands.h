// The subcommands of velkor. Each returns the tool's exit status.
#ifndef VELKOR_TOOL_COMMANDS_H
#define VELKOR_TOOL_COMMANDS_H

#include <vector>

#include "tools/command_line.h"
#include "tools/report.h"

namespace velkor_tool {

// The table of subcommands, in the order --help lists them.
const std::vector<CommandSpec>& Commands();

int RunIssue(Invocation& invocation, Report& report);
int RunIdentity(Invocation& invocation, Report& report);
int RunCertWrite(Invocation& invocation, Report& report);
int RunCertRead(Invocation& invocation, Report& report);
int RunKeygen(Invocation& invocation, Report& report);
int RunSign(Invocation& invocation, Report& report);
int RunCsr(Invocation& invocation, Report& report);
int RunVerify(Invocation& invocation, Report& report);
int RunSignRecord(Invocation& invocation, Report& report);
int RunVerifyRecord(Invocation& invocation, Report& report);
int RunLogRead(Invocation& invocation, Report& report);
int RunLogBackup(Invocation& invocation, Report& report);
int RunLogReset(Invocation& invocation, Report& report);
int RunPinVerify(Invocation& invocation, Report& report);
int RunPinChange(Invocation& invocation, Report& report);
int RunPinUnblock(Invocation& invocation, Report& report);
int RunPinReload(Invocation& invocation, Report& report);
int RunMd5(Invocation& invocation, Report& report);
int RunDha(Invocation& invocation, Report& report);
int RunRandomGet(Invocation& invocation, Report& report);
int RunRandomMix(Invocation& invocation, Report& report);
int RunModules(Invocation& invocation, Report& report);
int RunCards(Invocation& invocation, Report& report);
int RunCodes(Invocation& invocation, Report& report);

}  // namespace velkor_tool

#endif
