// The program that the test programs' shared precompiled header is made with: a program, so that
// it is compiled as the test programs are (position-independent for an executable).
int main() {
    return 0;
}
