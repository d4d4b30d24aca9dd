// Program entry of the runner (first form: load the archive's code and run it).
#include "Files/Runner/Runner_Main.h"

int main(int argc, char** argv) { return Runner_Main(argc, argv); }
