// The program tgrp2v_prepare.
#include "main.h"

int main(int argc, char **argv)
{
    tgrp2v_main(argc, argv);
}
