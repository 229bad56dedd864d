int main_placeholder_unused = 0;
