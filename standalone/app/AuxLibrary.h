// The stand-in host's "AUX" extension: parameter containers, memory blocks, integer sets,
// sub-progress monitors, the message log, file objects and small services.
#pragma once

#include <string>
#include <vector>

#include "host/IAUX.h"

namespace qzhost
{

struct LoggedMessage {
    LONG type = 0; // AUX_MessageType
    std::string text;
};

// The message log: each message goes to standard error ("error: ...", "warning: ...") unless
// echo is off, and is kept in memory in arrival order.
class HostMessageLog : public IAUX_MessageLog
{
public:
    virtual std::vector<LoggedMessage> Messages() const = 0;
    virtual void Clear() = 0;
    virtual void SetEcho(bool echo) = 0;

protected:
    ~HostMessageLog() = default;
};

ComPtr<HostMessageLog> CreateMessageLog(int outputFd = 2);

// The library gives log from GetMessageLog.
ComPtr<IAUX_Library> CreateAuxLibrary(ComPtr<HostMessageLog> log);

} // namespace qzhost
