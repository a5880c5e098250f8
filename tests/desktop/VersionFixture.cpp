// A program that does nothing; the tests read the version blocks given to its
// copies.
int main() {
    return 0;
}
