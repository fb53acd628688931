// The program's entry: build the host machine, run, exit.
int main() { return 0; }
