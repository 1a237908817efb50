; Every jump and call: short both ways, absolute within a 2 KB page, long,
; through a table, conditional on carry, zero and bits, CJNE and DJNZ.
	.area	CODE (ABS)
	.org	0
	mov	sp, #0x60
	mov	r7, #0
	sjmp	fwd
back:	inc	r7
	sjmp	tests
fwd:	inc	r7
	sjmp	back
wrong:	mov	0x3F, #0xEE
	ljmp	halt
tests:	ljmp	edge
aret:	lcall	far
	acall	near
	mov	0x30, r7
	; JZ, JNZ, JC, JNC
	clr	a
	jz	z1
	inc	r7
z1:	jnz	wrong
	inc	a
	jnz	z2
	inc	r7
z2:	clr	c
	jc	wrong
	jnc	c1
	inc	r7
c1:	setb	c
	jnc	wrong
	jc	c2
	inc	r7
c2:	mov	0x20, #0x01
	jnb	0x00, wrong
	jb	0x01, wrong
	jb	0x00, b1
	inc	r7
b1:	jnb	0x01, b2
	inc	r7
b2:	mov	0x31, r7
	; CJNE sets the carry for less-than
	mov	a, #5
	cjne	a, #6, n1
	sjmp	wrong
n1:	mov	0x32, psw
	cjne	a, #5, wrong
	mov	0x33, psw
	mov	0x40, #4
	cjne	a, 0x40, n2
	sjmp	wrong
n2:	mov	0x34, psw
	mov	r0, #0x40
	cjne	@r0, #0x80, n3
	sjmp	wrong
n3:	mov	0x35, psw
	mov	r3, #0xFF
	cjne	r3, #0x00, n4
	sjmp	wrong
n4:	mov	0x36, psw
	; DJNZ on a register and on a direct byte
	mov	r2, #3
	mov	0x41, #0
	mov	r5, #0
d1:	inc	r5
	djnz	r2, d1
	djnz	0x41, d1
	mov	0x37, r5
	; a jump table
	mov	r4, #0
loop:	mov	a, r4
	rl	a
	mov	dptr, #table
	jmp	@a+dptr
table:	ajmp	t0
	ajmp	t1
	ajmp	t2
t0:	mov	0x38, #0xA0
	sjmp	tnext
t1:	mov	0x39, #0xA1
	sjmp	tnext
t2:	mov	0x3A, #0xA2
	ljmp	halt
tnext:	inc	r4
	sjmp	loop
near:	inc	r7
	ret
; AJMP takes its page from the address after itself: here 0x0800. The
; linker refuses to place it, so it is spelt out: AJMP with address 0x010.
	.org	0x07FE
edge:	.db	0x01, 0x10
	.org	0x0810
page:	inc	r7
	ajmp	pback
pback:	ljmp	aret
	.org	0x2F00
far:	inc	r7
	mov	0x3E, sp
	ret
	.include "halt.inc"
