#include "main/run_app.h"

int main() {
    corvanta::run_app();
}
