# kma-buttons' press path, row by row: each row feeds a key's events and
# the answers of the reading and the judgement one by one and names, after
# "=>", every action expected after each, in order ("; " between two;
# nothing after "=>" for none). The words are the machine's own
# (buttons/press_path.h), the same that kma-buttons --verbose logs.

[a hotkey: read at the press, sent at the release, once]
down 1 1000        => read anew 1
read 1 hotkey kept =>
up 1 1100          => send 1
up 1 1200          =>

[a held key's auto-repeat is no press; the hotkey goes at the real release]
down 2 1000        => read anew 2
read 2 hotkey kept =>
repeat 2 1660      =>
down 2 1660        =>
repeat 2 1700      =>
down 2 1700        =>
up 2 1900          => send 2

[a press after a longer silence than the repeat's is a new one (its release was lost)]
down 1 1000         => read anew 1
read 1 nothing kept =>
down 1 5000         => read kept 1

[a press within the repeat's time while the key is up is a press]
down 1 1000         => read anew 1
read 1 nothing kept =>
up 1 1010           =>
down 1 1020         => read kept 1

[a command runs at the press, judged first; a problem does nothing]
down 3 1000         => read anew 3
read 3 command kept => judge anew 3
judged 3 1 kept     => run 3
up 3 1100           =>
down 3 2000         => read kept 3
read 3 problem kept =>
up 3 2100           =>

[an untrusted command never runs]
down 1 1000         => read anew 1
read 1 command kept => judge anew 1
judged 1 0 kept     =>
up 1 1100           =>

[the buttons are apart: one's hotkey is not sent at another's release]
down 1 1000         => read anew 1
read 1 hotkey kept  =>
down 2 1010         => read anew 2
read 2 nothing kept =>
up 2 1020           =>
up 1 1030           => send 1

[the keyboard map moved the key: the next press on its new code is one, not a repeat]
down 1 1000         => read anew 1
read 1 hotkey kept  =>
moved 1             =>
down 1 1010         => read kept 1
read 1 nothing kept =>
up 1 1020           =>

[the keyboard map moved a held key: its hotkey is not sent at a release of the new code]
down 1 1000        => read anew 1
read 1 hotkey kept =>
moved 1            =>
up 1 1020          =>

[a press that found no hotkey sends nothing at its release, whatever the press before read]
down 1 1000         => read anew 1
read 1 hotkey kept  =>
up 1 1100           => send 1
down 1 2000         => read kept 1
read 1 problem kept =>
up 1 2100           =>

[what was read and judged stands while nothing changed]
down 1 1000         => read anew 1
read 1 command kept => judge anew 1
judged 1 1 kept     => run 1
up 1 1100           =>
down 1 2000         => read kept 1
read 1 command kept => judge kept 1
judged 1 1 kept     => run 1

[a change of what it rests on: read and judged anew]
down 1 1000         => read anew 1
read 1 command kept => judge anew 1
judged 1 1 kept     => run 1
up 1 1100           =>
changed             =>
down 1 2000         => read anew 1
read 1 command kept => judge anew 1

[a reading that could not be watched is made again at every press]
down 1 1000     => read anew 1
read 1 command  => judge anew 1
judged 1 1 kept => run 1
up 1 1100       =>
down 1 2000     => read anew 1
read 1 command  => judge anew 1

[a judgement on a user database that could not be watched is made again at every press]
down 2 1000         => read anew 2
read 2 command kept => judge anew 2
judged 2 1          => run 2
up 2 1100           =>
down 2 2000         => read kept 2
read 2 command kept => judge anew 2

[a change forgets every button's reading]
down 1 1000         => read anew 1
read 1 nothing kept =>
down 2 1000         => read anew 2
read 2 nothing kept =>
changed             =>
down 1 5000         => read anew 1
read 1 nothing kept =>
down 2 5000         => read anew 2

[the repeat's delay lengthened during the session: a held key's first repeat after the new delay is no press]
rate 660 40        =>
rate 1500 40       =>
down 1 1000        => read anew 1
read 1 hotkey kept =>
down 1 2500        =>
down 1 2540        =>
up 1 2600          => send 1

[the repeat's delay lengthened while a key is held: the repeat timed by the old delay or the new one is no press]
rate 660 40         =>
down 3 1000         => read anew 3
read 3 command kept => judge anew 3
judged 3 1 kept     => run 3
rate 2000 100       =>
down 3 3000         =>
down 3 3100         =>
rate 250 30         =>
down 3 3200         =>
down 3 3230         =>
up 3 3300           =>
down 3 3600         => read kept 3
read 3 command kept => judge kept 3
judged 3 1 kept     => run 3

[the repeat's delay shortened: a press after the new window is a new one (its release was lost)]
rate 250 30         =>
down 1 1000         => read anew 1
read 1 nothing kept =>
down 1 1700         => read kept 1

[a key held across the X server's clock wrap is one press]
rate 660 40        =>
down 2 4294967000  => read anew 2
read 2 hotkey kept =>
down 2 364         =>
down 2 404         =>
up 2 500           => send 2

[a press whose release was lost read a hotkey; the next press finds none: nothing sent at its release]
down 1 1000         => read anew 1
read 1 hotkey kept  =>
down 1 5000         => read kept 1
read 1 nothing kept =>
up 1 5100           =>

[a first repeat later than its delay by less than the slack is no press (a busy server)]
rate 660 40        =>
down 1 1000        => read anew 1
read 1 hotkey kept =>
down 1 1750        =>
up 1 1800          => send 1

[a repeat slower than its delay: the interval counts, a held command runs once]
rate 100 500        =>
down 1 1000         => read anew 1
read 1 command kept => judge anew 1
judged 1 1 kept     => run 1
down 1 1100         =>
down 1 1600         =>
down 1 2100         =>
up 1 2200           =>
