/*
 * Takes three start-up steps in order, then hands the process to run_app, which never returns.
 */
#include "core/allocator.h"
#include "core/start_program.h"
#include "main/run_app.h"
#include "update/came_up.h"

int main(int argc, char** argv) {
    corvanta::limit_allocator_arenas();
    corvanta::open_standard_descriptors();
    corvanta::update::take_came_up_pipe(argc, argv);
    corvanta::run_app();
}
