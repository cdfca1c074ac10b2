// Linked with one area's whole library and the libraries it declares, and
// nothing else: the link fails when the area uses an area it does not declare.
int main() { return 0; }
