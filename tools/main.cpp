// main.cpp - placeholder until the command-line tool lands.
#include <cstdio>
int main() { std::puts("utilgif"); return 0; }
