// Starting the installer's reporting.
#pragma once

// Sets up the analytics client and the common report parameters and starts the reporter's worker.
// The analytics client is not built yet: this only logs, and events go to the reporting door.
void InitReport();
