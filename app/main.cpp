#include "exercise/RandomGenerator.h"

int main()
{
    sulmarix::SeedRandomGenerator();
    return 0;
}
