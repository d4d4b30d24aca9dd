// Program entry of the runner: the host driver runs the runner's start-up, frames
// and relaunches.
#include "Host/Host_Driver.h"

int main(int argc, char** argv) { return HostDriver_Main(argc, argv); }
