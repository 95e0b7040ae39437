# kma-buttons' give-way to the desktop, row by row: each row feeds the
# desktop's answers one by one and names, after "=>", every action expected
# after each, in order ("; " between two; nothing after "=>" for none). The
# words are the machine's own (buttons/give_way.h), the same that
# kma-buttons --verbose logs. "N* " before a step makes it N steps.

[every key free: nothing to ask]
start 111 000 =>
bus 1         =>

[a key that is not on the keyboard: nothing to ask, the others work]
start 110 000 =>

[no key at all: said, and the end]
start 000 000 => none grabbed; quit 1

[Xfce's stock default, held by the settings daemon: removed, the key taken once it is let go]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
removed 1                           => try 2 in 100
grab 0                              => try 2 in 100
grab 1                              => took 2 from: exo-open --launch WebBrowser
grab 1                              =>

[the user's own shortcut: the button stands down, said at once]
start 101 010                      =>
bus 1                              => ask custom 2
custom touch /tmp/own              => ask stock 2
stock exo-open --launch WebBrowser => stands down 2 for: touch /tmp/own; notify 2: touch /tmp/own

[a button that stands down is told at once, not when a key after it is settled]
start 000 110                       =>
bus 1                               => ask custom 1
custom touch /tmp/own               => ask stock 1
stock none                          => stands down 1 for: touch /tmp/own; notify 1: touch /tmp/own; ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
removed 1                           => try 2 in 100
grab 1                              => took 2 from: exo-open --launch WebBrowser

[a shortcut of the user's on a key without a stock default stands down too]
start 110 001 =>
bus 1         => ask custom 3
custom xterm  => ask stock 3
stock none    => stands down 3 for: xterm; notify 3: xterm

[every key the user's: each stands down, and the end after all three are said]
start 000 111  =>
bus 1          => ask custom 1
custom a       => ask stock 1
stock none     => stands down 1 for: a; notify 1: a; ask custom 2
custom b       => ask stock 2
stock exo-open => stands down 2 for: b; notify 2: b; ask custom 3
custom c       => ask stock 3
stock none     => stands down 3 for: c; notify 3: c; none grabbed; quit 1

[no shortcut on the key: another program's]
start 110 001 =>
bus 1         => ask custom 3
custom none   => taken 3

[no session bus: every held key is another program's]
start 100 011 =>
bus 0         => taken 2; taken 3

[the keyboard map took the key that was ours: with the held key another program's, none is left]
start 100 010 =>
bus 1         => ask custom 2
keys 000      =>
custom none   => taken 2; none grabbed; quit 1

[the keyboard map gave a key back while another waits: the end is not said]
start 000 110 =>
keys 001      =>
bus 0         => taken 1; taken 2

[no session bus and no key: the end]
start 000 111 =>
bus 0         => taken 1; taken 2; taken 3; none grabbed; quit 1

[the stock default without the settings daemon: nobody would let it go]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 0                            => taken 2

[the store refuses the removal]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
removed 0                           => taken 2

[two held keys, one after the other: the second is asked about only after the first]
start 100 011 =>
bus 1         => ask custom 2
custom own    => ask stock 2
stock none    => stands down 2 for: own; notify 2: own; ask custom 3
custom none   => taken 3

[answers out of turn are nobody's]
bus 1         =>
start 110 001 =>
custom early  =>
bus 1         => ask custom 3
stock early   =>
daemon 1      =>
custom none   => taken 3

[a stop while a key is let go: the try ends, the shortcut goes back, nothing after it]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
removed 1                           => try 2 in 100
stop                                => no try; put back 2: exo-open --launch WebBrowser; quit 0
grab 1                              =>

[a stop while the removal is on its way: the shortcut goes back after it]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
stop                                => put back 2: exo-open --launch WebBrowser; quit 0
removed 1                           =>

[a stop once the key is taken: the shortcut stays removed, as the keyboard settings would leave it]
start 101 010                       =>
bus 1                               => ask custom 2
custom exo-open --launch WebBrowser => ask stock 2
stock exo-open --launch WebBrowser  => ask daemon
daemon 1                            => remove 2
removed 1                           => try 2 in 100
grab 1                              => took 2 from: exo-open --launch WebBrowser
stop                                => quit 0

[a stop while asking: the answer is nobody's]
start 000 111 =>
bus 1         => ask custom 1
stop          => quit 0
custom none   =>

[a second stop: nothing more]
start 111 000 =>
stop          => quit 0
stop          =>

[a key never let go: the wait said once, after the quick tries; after half a minute the shortcut goes back]
start 101 010 =>
bus 1         => ask custom 2
custom exo    => ask stock 2
stock exo     => ask daemon
daemon 1      => remove 2
removed 1     => try 2 in 100
49* grab 0    => try 2 in 100
grab 0        => waiting 2; try 2 in 1000
24* grab 0    => try 2 in 1000
grab 0        => put back 2: exo; taken 2
