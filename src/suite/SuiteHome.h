#pragma once

#include <QString>

// The suite's home directory, set once when the console starts. Paths below it are formed by
// appending ("Alarms", "bin/nbsetup", "LOG/").

// Sets the process-wide home directory from the suite configuration's [Settings] Home when
// that names an existing directory, else the current directory; always ending in "/". Returns it.
QString GetHomeDir();

// The home directory last set by GetHomeDir (which it runs first if nobody has). Any thread.
QString HomeDir();

// Why the suite home cannot serve the console: it does not exist, is no folder, or this user
// cannot create files in it. Empty when it can.
QString SuiteHomeProblem(const QString &home);
