# fish completion for trobek

# trobek takes one file name and no option: a name that starts with '-' is
# a file's too.
complete -c trobek -f
complete -c trobek -n 'test (count (commandline -opc)) -eq 1' -F
