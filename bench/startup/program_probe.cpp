// The program itself, unchanged; only the first-paint probe is linked beside it.
#include "app/application.h"

int main(int argc, char** argv)
{
    return runQuorvaneRemote(argc, argv);
}
