#include "zovra.h"
int main(void) { return 0; }
