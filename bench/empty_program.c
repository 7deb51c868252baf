/* The baseline: a process that starts and ends, linked like trobek. */
int main(void)
{
    return 0;
}
