// The program kelvo.

#include "pcapp/shell/application_parts.h"

int main(int argc, char** argv) { return RunKelvo(argc, argv); }
