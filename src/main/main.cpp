#include "core/start_program.h"
#include "main/run_app.h"

int main() {
    corvanta::open_standard_descriptors();
    corvanta::run_app();
}
