// The file transfer engine's reports to the automation clients: one sink for the whole process,
// handed to the manager with every open. It outlives every session, so a session whose opening
// object went away still reports, to the objects that remain, and never to freed memory.
#pragma once

#include "Windows/Middleware/ftp/ftp_client.h"

IFTPSink* FtpEventSink();
