#include "jobs/session.h"

// Zero at load; the result lock is created with it and deleted at unload.
SendSession session;
