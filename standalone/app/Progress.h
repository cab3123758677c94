// Progress monitors of the stand-in host: the console monitor the command line gives a run,
// and sub-monitors that map their range onto a share of a parent monitor.
#pragma once

#include <cstdint>
#include <string>

#include "host/IAUX.h"

namespace qzhost
{

// A monitor for a console run.  It draws a progress bar with the current text on its output
// descriptor only when that descriptor is a terminal, and answers IsCanceled true after
// Ctrl-C (see InstallInterruptHandler) or after a set number of polls.
class ConsoleProgress : public IProgressMon
{
public:
    // From the next poll on, IsCanceled answers false `polls` more times and then true for good
    // (a test hook for end-to-end cancellation); a negative count turns the hook off.
    virtual void SetCancelAfterPolls(std::int64_t polls) = 0;
    // At the `polls`-th IsCanceled from now, the process sends itself SIGINT before answering
    // (a test hook for the Ctrl-C path: the installed handler then marks the run cancelled);
    // a negative count turns the hook off.
    virtual void SetInterruptAfterPolls(std::int64_t polls) = 0;
    // How many times IsCanceled was asked.
    virtual std::int64_t PollCount() const = 0;
    // Whether the bar is drawn (the output is a terminal).
    virtual bool DrawsBar() const = 0;

protected:
    ~ConsoleProgress() = default;
};

// outputFd: where the bar goes (standard error by default).
ComPtr<ConsoleProgress> CreateConsoleProgress(int outputFd = 2);

// Installs the SIGINT handler once per process: the first Ctrl-C marks every console monitor
// cancelled (the run then ends with the cancelled-operation code); a second one ends the
// process as an unhandled interrupt would.
void InstallInterruptHandler();
// Whether Ctrl-C was received since the handler was installed (or the flag cleared).
bool InterruptReceived();
void ClearInterrupt();

// A monitor that takes weight units of parent's range from the parent's position at creation;
// its own range (1.0 at first) maps onto those units.  Texts and cancellation go to the parent.
// Raises HostError(E_INVALIDARG) for a weight that is not a positive finite number.
ComPtr<IProgressMon> CreateSubProgress(IProgressMon* parent, double weight);

} // namespace qzhost
