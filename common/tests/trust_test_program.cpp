// The smallest program: the tests of code signatures sign copies of it at build time.
int main() { return 0; }
