// The test program's one stand-in application, with the module's string table loaded.  The
// plug-in registers its string identifiers once per process, with the first application that
// asks, and each application numbers names on its own; so every fixture of a program uses
// this one application, or the texts it looks up under those identifiers come back empty.
#pragma once

#include "standalone/app/Application.h"

namespace qztest
{
// Created on first use (from any thread) and kept until the program ends.
qzhost::HostApplication* ProgramApplication();
} // namespace qztest
