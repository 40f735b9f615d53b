// Linked with the whole of one library and nothing but what that library
// declares (see the top CMakeLists.txt): building it is the check.
int main() { return 0; }
