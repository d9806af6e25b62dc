; Built-in boot ROM, used when no BASIC.ROM is present.
        org 0
        di
        halt
